// DnsQuery against a scripted resolver: the repeat on system errors, the time
// limit over all attempts, and the records of both lookup kinds.
#include "dns_client/dns_query.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "scripted_resolver.h"
#include "support/run_task.h"

namespace tavri::dns {
namespace {

using namespace std::chrono_literals;
using test::answers;
using test::breaks;
using test::failsWith;
using test::runTask;
using test::ScriptedResolver;

// Runs queries against scripted answers. Members are built in the order declared, and each needs
// the ones before it: the resolver takes the clock's address, the query takes both.
class DnsQueryTest : public ::testing::Test {
  protected:
    // Tasks start at once, before runTask sees them: their timers need the application first.
    void SetUp() override { test::ensureCoreApplication(); }
    // Hanging lookups end only when released. They must be gone before the next test, because
    // lookupsInFlight counts beyond a single query object and some tests compare it with an exact
    // number.
    void TearDown() override {
        resolver->release();
        EXPECT_TRUE(waitForLookupsInFlight(5s));
    }

    // Query times are read from this clock, which a scripted step moves by the amount given to
    // taking(), so tests can expect exact values. The time limits run in real time.
    FakeClock clock;
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>(&clock);
    DnsQuery query{resolver, kLookupTimeLimit, clock};
};

// A system error is tried again until four calls are made in all; any other failure in the table
// ends the query at its first call.
TEST_F(DnsQueryTest, RepeatsOnlySystemErrorsAndAtMostFourTimes) {
    const struct {
        const char* what;
        // The last step goes on repeating when the script runs out: a single failing step is
        // enough for the four calls of "four system errors".
        std::vector<test::ScriptStep> steps;
        int expectedCalls;
        DnsErrorType expected;
    } cases[] = {
        {"system error then answer",
         {failsWith(test::kSystemError), failsWith(test::kSystemError), answers({"192.0.2.1"})},
         3,
         DnsErrorType::noError},
        {"four system errors", {failsWith(test::kSystemError)}, 4, DnsErrorType::systemError},
        {"Windows system error", {failsWith(11003)}, 4, DnsErrorType::systemError},
        {"Windows host not found", {failsWith(11001)}, 1, DnsErrorType::notFound},
        {"not found", {failsWith(test::kNotFound)}, 1, DnsErrorType::notFound},
        {"temporary", {failsWith(test::kTemporary)}, 1, DnsErrorType::temporary},
        {"no data", {failsWith(test::kNoData)}, 1, DnsErrorType::noData},
        {"unmapped code", {failsWith(9999)}, 1, DnsErrorType::unknown},
        {"no code", {failsWith(std::nullopt)}, 1, DnsErrorType::unknown},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A name of its own for each case, casea.example, then caseb.example and so on, keeps the
        // scripts apart and lets callsWith count from zero.
        const std::string name = "case" + std::string(1, static_cast<char>('a' + n++)) + ".example";
        resolver->script(name, IpFamily::ipv4, c.steps);
        // run hands a failed lookup back as an error type with no records, where query would
        // throw.
        const DnsRunOutcome outcome =
            runTask(query.run(name, IpFamily::ipv4, DnsMeasurementType::other));
        EXPECT_EQ(outcome.errorType, c.expected);
        EXPECT_EQ(outcome.records.size(), c.expected == DnsErrorType::noError ? 1u : 0u);
        EXPECT_EQ(resolver->callsWith(name), c.expectedCalls);
    }
}

TEST_F(DnsQueryTest, QueryRaisesTheLastFailureWithItsCode) {
    // Only the fourth failure has a different code, so the check on 11003 proves that the last one
    // is reported and not the first.
    resolver->script("gone.example", IpFamily::ipv6,
                     {failsWith(test::kSystemError), failsWith(test::kSystemError),
                      failsWith(test::kSystemError), failsWith(11003)});
    try {
        runTask(query.query("gone.example", IpFamily::ipv6));
        FAIL() << "no failure";
    } catch (const DnsLookupError& e) {
        EXPECT_EQ(e.code(), 11003);
    }
    // A script without a family serves either one. An exception that is no lookup failure passes
    // straight through and is not tried again, hence the single call.
    resolver->script("broken.example", std::nullopt, {breaks()});
    EXPECT_THROW(runTask(query.query("broken.example", IpFamily::ipv4)), std::runtime_error);
    EXPECT_EQ(resolver->callsWith("broken.example"), 1);
}

TEST_F(DnsQueryTest, TheTimeLimitCoversAllAttemptsAndLeavesTheLookupBehind) {
    // Attempts on slow.example start at about 0, 150 and 300 ms, and the limit at 400 ms falls
    // into the third. With a limit for each attempt there would be four calls, ending after 600 ms
    // as a system error.
    DnsQuery quick{resolver, 400ms, clock};
    resolver->script("slow.example", std::nullopt, {failsWith(test::kSystemError).after(150ms)});
    resolver->script("stuck.example", std::nullopt, {test::hangs()});
    for (const char* name : {"slow.example", "stuck.example"}) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        const DnsRunOutcome outcome =
            runTask(quick.run(name, IpFamily::ipv4, DnsMeasurementType::other));
        const auto took = std::chrono::steady_clock::now() - start;
        // run turns the timeout into unknown; query, further down, raises it as DnsTimeoutError.
        EXPECT_EQ(outcome.errorType, DnsErrorType::unknown);
        EXPECT_TRUE(outcome.records.empty());
        EXPECT_GE(took, 390ms);
        // The stuck lookup never ends: a query that waited for it would not end at all.
        EXPECT_LT(took, 5000ms);
    }
    // Read after the stuck query has used up its own 400 ms, so a fourth attempt started in the
    // background would have shown up by now.
    EXPECT_EQ(resolver->callsWith("slow.example"), 3);
    EXPECT_THROW(runTask(quick.query("stuck.example", IpFamily::ipv4)), DnsTimeoutError);
    // The stuck lookups are still running; the check did not wait for them.
    EXPECT_GE(lookupsInFlight(), 1);
}

// Three rounds of ten lookups show both halves of the rule: ten can run side by side, and later
// rounds reuse threads instead of starting new ones.
TEST_F(DnsQueryTest, LookupsAtOnceRunOnThreadsKeptFromOneCheckToTheNext) {
    constexpr int kAtOnce = 10;
    constexpr int kRounds = 3;
    std::mutex mutex;
    std::condition_variable entered;
    int inside = 0;
    std::set<pid_t> threads;  // kernel ids: a new thread never takes a recent one's
    // Each lookup waits for the rest of its round, so a round needs ten threads at once.
    resolver->onCall([&](const std::string&, IpFamily, int) {
        std::unique_lock lock(mutex);
        threads.insert(::gettid());
        // Worked out before the count goes up: callers 0 to 9 wait for 10, callers 10 to 19 for
        // 20. The tenth caller brings the count to 10 and lets its whole round go.
        const int roundEnd = (inside / kAtOnce + 1) * kAtOnce;
        ++inside;
        entered.notify_all();
        // The wait gives up the mutex, so the others can enter. If too few threads were available,
        // the four-second query limit would pass first and the outcomes below would be unknown.
        entered.wait_for(lock, 10s, [&] { return inside >= roundEnd; });
    });
    // The scripted name need not be the whole name: "good" serves good.example.
    resolver->script("good", std::nullopt, {answers({"192.0.2.1"})});
    resolver->script("gone", std::nullopt, {failsWith(test::kNotFound)});
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<QCoro::Task<DnsRunOutcome>> lookups;
        for (int i = 0; i < kAtOnce; ++i) {
            const std::string name = i % 2 == 0 ? "good.example" : "gone.example";
            // Each task starts as soon as it is created, so all ten are under way before the first
            // is awaited. Awaiting them in this loop would never fill a round.
            lookups.push_back(query.run(name, IpFamily::ipv4, DnsMeasurementType::other));
        }
        for (int i = 0; i < kAtOnce; ++i) {
            const DnsRunOutcome outcome = runTask(std::move(lookups[i]));
            EXPECT_EQ(outcome.errorType,
                      i % 2 == 0 ? DnsErrorType::noError : DnsErrorType::notFound);
            EXPECT_EQ(outcome.records.size(), i % 2 == 0 ? 1u : 0u);
        }
    }
    std::lock_guard lock(mutex);
    // One call for each lookup: not even the "not found" answers were repeated.
    EXPECT_EQ(inside, kAtOnce * kRounds);
    // The pool's size bounds them, whatever turn a thread came free in.
    EXPECT_LE(threads.size(), 16u) << "a thread per lookup";
}

TEST_F(DnsQueryTest, LookupsLeftBehindByTheirLimitHoldUpNoLaterQuery) {
    // A resolver that drops queries leaves more lookups stuck than threads are kept.
    constexpr int kStuck = 20;
    // Shares resolver and clock with the fixture's query and differs only in its short limit, so
    // the lookups it abandons are in the way of the later query.
    const DnsQuery quick{resolver, 50ms, clock};
    resolver->script("stuck.example", std::nullopt, {test::hangs()});
    std::vector<QCoro::Task<DnsRunOutcome>> stuck;
    for (int i = 0; i < kStuck; ++i)
        stuck.push_back(quick.run("stuck.example", IpFamily::ipv4, DnsMeasurementType::other));
    // All limits are already running, so the loop takes about one limit and not twenty of them.
    for (auto& each : stuck)
        EXPECT_EQ(runTask(std::move(each)).errorType, DnsErrorType::unknown);
    // Twenty is more than the 16 threads the test above allows for, so a later lookup that had to
    // wait for one of those would get stuck too.
    ASSERT_EQ(lookupsInFlight(), kStuck);

    // The resolver has recovered: the next check times its answer alone, within its limit.
    resolver->script("quick.example", std::nullopt, {answers({"192.0.2.1"}).taking(1234)});
    const DnsRunOutcome outcome =
        runTask(query.run("quick.example", IpFamily::ipv4, DnsMeasurementType::other));
    EXPECT_EQ(outcome.errorType, DnsErrorType::noError);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].queryTimeMicroseconds, 1234);
    // The quick lookup has come and gone, while the stuck ones stay until TearDown releases them.
    EXPECT_EQ(lookupsInFlight(), kStuck);
}

// Uses the fixture's query, built with kLookupTimeLimit. The upper bound of 8 seconds rules out a
// second full wait.
TEST_F(DnsQueryTest, DefaultLimitIsFourSeconds) {
    resolver->script("stuck.example", std::nullopt, {test::hangs()});
    const auto start = std::chrono::steady_clock::now();
    try {
        runTask(query.query("stuck.example", IpFamily::ipv4));
        ADD_FAILURE() << "the stuck lookup was answered";
    } catch (const DnsTimeoutError& error) {
        EXPECT_STREQ(error.what(), "lookup of stuck.example took longer than 4000 ms");
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 3990ms);
    EXPECT_LT(took, 8000ms);
}

TEST_F(DnsQueryTest, RunGivesOneRecordPerAddressWithItsFamilyAndTheQueryTime) {
    // The family of a record follows from the address itself and not from the one asked for: an
    // IPv6 query yields an ip4 record here. Text before a colon that is no address, as in
    // "unix:sock", is dropped and the family becomes the general ip.
    resolver->script("many.example", std::nullopt,
                     {answers({"192.0.2.1", "2001:db8::1", "unix:sock"}).taking(1234)});
    const DnsRunOutcome outcome =
        runTask(query.run("many.example", IpFamily::ipv6, DnsMeasurementType::reflectCached));
    ASSERT_EQ(outcome.records.size(), 3u);
    const IpFamilyDnsMeasurement families[] = {
        IpFamilyDnsMeasurement::ip4, IpFamilyDnsMeasurement::ip6, IpFamilyDnsMeasurement::ip};
    const char* addresses[] = {"192.0.2.1", "2001:db8::1", "sock"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = outcome.records[i];
        EXPECT_EQ(r.measurementType, DnsMeasurementType::reflectCached);
        EXPECT_EQ(r.resolverIpAddress, addresses[i]);
        // One lookup gave all three addresses, so each record carries its whole time, not a share.
        EXPECT_EQ(r.queryTimeMicroseconds, 1234);
        EXPECT_EQ(r.ipFamily, families[i]);
        EXPECT_EQ(r.errorType, DnsErrorType::noError);
        EXPECT_EQ(r.result, Json::object());
    }

    // An answer without addresses is a success with nothing to record.
    resolver->script("empty.example", std::nullopt, {answers({})});
    const DnsRunOutcome empty =
        runTask(query.run("empty.example", IpFamily::ipv4, DnsMeasurementType::other));
    EXPECT_EQ(empty.errorType, DnsErrorType::noError);
    EXPECT_TRUE(empty.records.empty());
}

TEST_F(DnsQueryTest, RunErrorRecordsWhatTheDnssecChecksKeep) {
    struct Case {
        const char* what;
        test::ScriptStep step;
        DnsMeasurementType type;
        // Reaches further than its name: "not found" and "temporary" are recorded as well. System
        // errors and unmapped codes are raised even when it is set.
        bool ignoreNoData;
        bool raises;
        std::vector<DnsMeasurement> records;
    };
    // The fixed 50 matches the taking(50) given to each step below; change both together.
    const auto record = [](DnsMeasurementType type, std::string address,
                           IpFamilyDnsMeasurement family, Json result, DnsErrorType error) {
        return DnsMeasurement{type, std::move(address), 50, family, std::move(result), error};
    };
    using T = DnsMeasurementType;
    using F = IpFamilyDnsMeasurement;
    using E = DnsErrorType;
    // For the DNSSEC types an answer becomes one record, however many addresses it has, with no
    // address, family none and the error flag as result. Type other keeps a record per address and
    // an empty result, so a failure shows only in its error type.
    const Case cases[] = {
        {"signed name answers",
         answers({"192.0.2.10", "192.0.2.11"}),
         T::dnssecValid,
         false,
         false,
         {record(T::dnssecValid, "", F::none, {{"error", false}}, E::noError)}},
        {"broken name refused",
         failsWith(test::kTemporary),
         T::dnssecInvalid,
         true,
         false,
         {record(T::dnssecInvalid, "", F::none, {{"error", true}}, E::temporary)}},
        {"broken name missing",
         failsWith(test::kNotFound),
         T::dnssecInvalid,
         true,
         false,
         {record(T::dnssecInvalid, "", F::none, {{"error", true}}, E::notFound)}},
        {"broken name without data",
         failsWith(test::kNoData),
         T::dnssecInvalid,
         true,
         false,
         {record(T::dnssecInvalid, "", F::none, {{"error", true}}, E::noData)}},
        {"broken name resolves",
         answers({"198.51.100.10"}),
         T::dnssecInvalid,
         true,
         false,
         {record(T::dnssecInvalid, "", F::none, {{"error", false}}, E::noError)}},
        {"system error is raised even when ignoring",
         failsWith(test::kSystemError),
         T::dnssecInvalid,
         true,
         true,
         {}},
        {"unmapped code is raised", failsWith(9999), T::dnssecInvalid, true, true, {}},
        {"refusal of the signed name is raised",
         failsWith(test::kTemporary),
         T::dnssecValid,
         false,
         true,
         {}},
        {"other name, per address",
         answers({"203.0.113.10", "203.0.113.11"}),
         T::other,
         false,
         false,
         {record(T::other, "203.0.113.10", F::ip4, Json::object(), E::noError),
          record(T::other, "203.0.113.11", F::ip4, Json::object(), E::noError)}},
        {"other name failing while ignoring",
         failsWith(test::kNotFound),
         T::other,
         true,
         false,
         {record(T::other, "", F::none, Json::object(), E::notFound)}},
        {"empty answer", answers({}), T::dnssecValid, false, false, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "case" + std::string(1, static_cast<char>('a' + n++)) + ".example";
        resolver->script(name, IpFamily::ipv4, {c.step.taking(50)});
        if (c.raises) {
            // A raised failure leaves no records, which is why those rows have an empty list.
            EXPECT_THROW(runTask(query.runError(name, c.type, c.ignoreNoData)), DnsLookupError);
        } else {
            EXPECT_EQ(runTask(query.runError(name, c.type, c.ignoreNoData)), c.records);
        }
    }
}

}  // namespace
}  // namespace tavri::dns

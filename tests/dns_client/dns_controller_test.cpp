// The whole checks against a scripted resolver: what is kept, in which order,
// what is logged, and where the latency-phase signal cuts them short.
#include "dns_client/dns_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "scripted_resolver.h"
#include "support/log_capture.h"
#include "support/run_task.h"

namespace tavri::dns {
namespace {

using namespace std::chrono_literals;
using test::answers;
using test::failsWith;
using test::runTask;
using test::ScriptedResolver;
using T = DnsMeasurementType;
using S = DnsQueryState;

// The zone of the reflection names comes first, then the signed, the broken and the third name of
// the DNSSEC groups.
DnsSettings testSettings() {
    return DnsSettings{"z.example", "www.signed.example", "www.broken.example",
                       "www.other.example"};
}

// Everything answers as a validating resolver on a dual-stack host would.
void scriptHealthyResolver(ScriptedResolver& resolver) {
    resolver.script(".reflect.ip4.", IpFamily::ipv4, {answers({"192.0.2.53"})});
    resolver.script(".reflect.ip6.", IpFamily::ipv6, {answers({"2001:db8::53"})});
    resolver.script("signed.example", IpFamily::ipv4, {answers({"192.0.2.10"})});
    // The failure of this name is the healthy outcome: it yields dnssec-invalid records with an
    // error in them, while the DNSSEC state ends as completed with noError.
    resolver.script("broken.example", IpFamily::ipv4, {failsWith(test::kTemporary)});
    resolver.script("other.example", IpFamily::ipv4, {answers({"203.0.113.10"})});
}

// Calls of fresh or cached reflection names (the priming names left out), counted from 1.
int reflectCallNumber(ScriptedResolver& resolver, const std::string& name, IpFamily family) {
    // Zero can never equal a call number, so a condition built on this count does not fire on a
    // priming name.
    if (name.find("parent_priming") != std::string::npos)
        return 0;
    int n = 0;
    // The resolver's record already holds the call being asked about, so the first fresh lookup of
    // a family counts as 1. Each family is counted by itself.
    for (const auto& [called, f] : resolver.calls()) {
        if (f == family && called.find(".reflect.") != std::string::npos &&
            called.find("parent_priming") == std::string::npos) {
            ++n;
        }
    }
    return n;
}

class DnsControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureCoreApplication();
        scriptHealthyResolver(*resolver);
    }
    void TearDown() override {
        // A lookup scripted to hang ends only once it is released, so this must come before the
        // wait. The wait keeps lookups from running on into the destruction of the fixture.
        resolver->release();
        EXPECT_TRUE(waitForLookupsInFlight(5s));
    }

    std::shared_ptr<DnsResult> runChecks(DnsSettings settings = testSettings()) {
        // Every run gets a new controller, so its states and lists start empty. It is kept in the
        // fixture because the tests read reflect() and dnssec() after the run.
        controller = std::make_unique<DnsController>(settings, resolver, 300ms, clock);
        return runTask(controller->startMeasurement(signal));
    }

    // Looks through the three loggers of the checks for a whole line, level included; a part of a
    // line does not match.
    bool logged(const std::string& line) const {
        for (const char* logger : {"DnsController", "ReflectQuery", "DnssecQuery"}) {
            const auto lines = logs.linesOf(logger);
            if (std::find(lines.begin(), lines.end(), line) != lines.end())
                return true;
        }
        return false;
    }

    // Declared before the resolver, which keeps its address. Members are destroyed in reverse
    // order, so the clock outlives the fixture's hold on the resolver.
    FakeClock clock;
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>(&clock);
    LatencyPhaseSignal signal;
    std::unique_ptr<DnsController> controller;
    test::LogCapture logs;
};

TEST_F(DnsControllerTest, AResolverThatAnswersEverythingGivesEveryRecordInOrder) {
    const int64_t start = clock.epochMillis();
    const auto result = runChecks();

    EXPECT_EQ(result->status, Status::ok);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->eventMs, start);
    EXPECT_EQ(result->startMs, start);
    EXPECT_GE(result->endMs, start);
    EXPECT_EQ(result->parameters, Json::object());
    EXPECT_EQ(controller->reflect().stateMap.state, S::completed);
    EXPECT_EQ(controller->dnssec().stateMap,
              (DnsQueryStatus{S::completed, DnsErrorType::noError, 0}));

    std::vector<T> types;
    for (const auto& value : result->values)
        types.push_back(value->measurementType);
    std::vector<T> expected;
    // Priming is 5 rounds for 2 families, the cached part 10 passes for 2 families, and the fresh
    // part one lookup for each family. The report puts the cached records before the fresh ones,
    // although the fresh lookups are made first.
    expected.insert(expected.end(), 10, T::reflectPriming);
    expected.insert(expected.end(), 20, T::reflectCached);
    expected.insert(expected.end(), 2, T::reflectNocache);
    expected.insert(expected.end(), 10, T::dnssecValid);
    expected.insert(expected.end(), 10, T::dnssecInvalid);
    EXPECT_EQ(types, expected);

    // Priming records follow the order the lookups were started in: IPv4, IPv6, IPv4, ...
    EXPECT_EQ(result->values[0]->resolverIpAddress, "192.0.2.53");
    EXPECT_EQ(result->values[0]->ipFamily, IpFamilyDnsMeasurement::ip4);
    EXPECT_EQ(result->values[1]->resolverIpAddress, "2001:db8::53");
    EXPECT_EQ(result->values[1]->ipFamily, IpFamilyDnsMeasurement::ip6);
    // The first 10 + 20 + 2 = 32 records belong to the reflection. The valid group starts at index
    // 32 and the invalid one at 42.
    EXPECT_EQ(result->values[42]->result, (Json{{"error", true}}));
    EXPECT_EQ(result->values[42]->errorType, DnsErrorType::temporary);
    EXPECT_EQ(result->values[32]->result, (Json{{"error", false}}));

    EXPECT_TRUE(logged("INFO Saving 32 DNS Reflect samples"));
    // The DNSSEC line counts a valid and an invalid record as one sample: 10 samples for 20
    // records.
    EXPECT_TRUE(logged("INFO Saving 10 DNSSEC test samples"));
    EXPECT_TRUE(logged("INFO Reflect took 0 ms"));

    // One fresh label, asked once uncached and then ten times more.
    EXPECT_EQ(resolver->callsWith(".reflect.ip4.", IpFamily::ipv4), 5 + 1 + 10);
    EXPECT_EQ(resolver->callsWith("www.signed.example"), 10);

    // The table has one row for each record in the same order, so row 51 is the last
    // dnssec-invalid one.
    const LmapTable table = lmapTableFromReport(*result);
    ASSERT_EQ(table.row.size(), 52u);
    EXPECT_EQ(table.row[0].value,
              (std::vector<std::string>{"reflect-priming", "ip4", "192.0.2.53", "0", "{}"}));
    EXPECT_EQ(table.row[51].value,
              (std::vector<std::string>{"dnssec-invalid", "none", "", "0", "{\"error\":true}"}));
}

// One run with one thing changed: prepare works on a resolver that already has the healthy script,
// so it only replaces the answers or adds the signal that the case is about.
struct Scenario {
    const char* what;
    std::function<void(ScriptedResolver&, LatencyPhaseSignal&)> prepare;
    S reflectState;
    S dnssecState;
    // Sizes of the controller's own lists. They can be larger than the report: a reflection that
    // failed, or was cut before any cached pass was kept, still holds its priming records but
    // reports no rows.
    std::size_t priming, uncached, cached, valid, invalid;
    std::size_t rows;
    // Lines that must appear; others may be logged as well.
    std::vector<std::string> logLines;
    // The default lets a case leave out the settings. Only the case with a test name of one label
    // gives its own.
    DnsSettings settings = testSettings();
};

TEST_F(DnsControllerTest, FailuresAndCutsKeepWhatTheyShould) {
    // No family in the script means that the failure holds for both.
    const auto failEvery = [](const char* fragment, std::optional<int64_t> code) {
        return [=](ScriptedResolver& r, LatencyPhaseSignal&) {
            r.script(fragment, std::nullopt, {failsWith(code)});
        };
    };
    const auto fireOn =
        [](std::function<bool(ScriptedResolver&, const std::string&, IpFamily)> when) {
            return [=](ScriptedResolver& r, LatencyPhaseSignal& s) {
                // The resolver holds this callback, so a reference to it is enough. The signal is
                // captured as a copy, and firing the copy still stops the run, because copies
                // share one state.
                r.onCall([&r, s, when](const std::string& name, IpFamily family, int) mutable {
                    if (when(r, name, family))
                        s.fire();
                });
            };
        };
    // In the first case only IPv4 answers: 5 priming records, 1 fresh one, and 1 from each of
    // three cached passes. A pass with a failing family counts as a failure but keeps the answer
    // it got, so the reflection completes with 9 records, and 20 DNSSEC records make 29 rows.
    const Scenario scenarios[] = {
        {"no IPv6: one fresh attempt through IPv4, three failing cached passes",
         failEvery(".reflect.ip6.", test::kTemporary),
         S::completed,
         S::completed,
         5,
         1,
         3,
         10,
         10,
         29,
         {"INFO Saving 9 DNS Reflect samples"}},
        {"the broken name is missing",
         failEvery("broken.example", test::kNotFound),
         S::completed,
         S::completed,
         10,
         2,
         20,
         10,
         10,
         52,
         {}},
        {"the broken name resolves (no validation)",
         [](ScriptedResolver& r, LatencyPhaseSignal&) {
             // A resolver that does not validate is a finding and not a failure: the test
             // completes and the invalid group still has its 10 records.
             r.script("broken.example", std::nullopt, {answers({"198.51.100.10"})});
         },
         S::completed,
         S::completed,
         10,
         2,
         20,
         10,
         10,
         52,
         {}},
        {"a system error on the broken name fails every group; the third failure aborts mid-cycle",
         failEvery("broken.example", test::kSystemError),
         S::completed,
         S::failed,
         10,
         2,
         20,
         0,
         0,
         32,
         {"WARNING A failure happened: A system error occurred.",
          "WARNING DNSSEC test aborted after 3 failures"}},
        {"the third name not resolving fails the groups",
         failEvery("other.example", test::kNotFound),
         S::completed,
         S::failed,
         10,
         2,
         20,
         0,
         0,
         32,
         {"WARNING DNSSEC test aborted after 3 failures"}},
        {"the signed name timing out",
         [](ScriptedResolver& r, LatencyPhaseSignal&) {
             // The lookup gives no answer by itself, so the query ends by its internal timeout. No
             // group is kept, and the 32 rows are those of the reflection.
             r.script("www.signed.example", std::nullopt, {test::hangs()});
         },
         S::completed,
         S::failed,
         10,
         2,
         20,
         0,
         0,
         32,
         {"WARNING Internal Timeout while querying domain: www.signed.example",
          "WARNING A failure happened: Unknown or unmapped error."}},
        {"cached lookups failing",
         [](ScriptedResolver& r, LatencyPhaseSignal&) {
             for (auto [fragment, family, address] :
                  {std::tuple{".reflect.ip4.", IpFamily::ipv4, "192.0.2.53"},
                   std::tuple{".reflect.ip6.", IpFamily::ipv6, "2001:db8::53"}}) {
                 // The last entry of a script repeats for all further calls. Five answers serve
                 // the priming lookups and the sixth the fresh one, so every cached lookup fails.
                 // The reflection then fails as a whole, and its 10 priming and 2 fresh records
                 // are not reported.
                 r.script(fragment, family,
                          {answers({address}), answers({address}), answers({address}),
                           answers({address}), answers({address}), answers({address}),
                           failsWith(test::kTemporary)});
             }
         },
         S::failed,
         S::notStarted,
         10,
         2,
         0,
         0,
         0,
         0,
         {"SEVERE DNS failed, reflect cached no-cache queries returned no valid results after 3 "
          "attempts "
          "(The name server returned a temporary failure indication.)"}},
        {"a test name of one label fails only the DNSSEC part",
         [](ScriptedResolver&, LatencyPhaseSignal&) {},
         S::completed,
         S::failed,
         10,
         2,
         20,
         0,
         0,
         32,
         {},
         DnsSettings{"z.example", "www.signed.example", "broken", "www.other.example"}},
        {"the signal fires during priming",
         fireOn([](ScriptedResolver&, const std::string& name, IpFamily) {
             // Priming runs to its end in spite of the signal, so all 10 records are in the list.
             // With nothing but priming done, the report stays empty.
             return name.find("parent_priming") != std::string::npos;
         }),
         S::interrupted,
         S::notStarted,
         10,
         0,
         0,
         0,
         0,
         0,
         {"WARNING Reflect stopped by the TWAMP signal, saving partial results",
          "WARNING Skipping DNSSEC test since TWAMP has already completed"}},
        {"the signal fires during the fresh names",
         fireOn([](ScriptedResolver& r, const std::string& name, IpFamily f) {
             // The fresh lookups under way are still finished and kept, 2 in all, but no cached
             // pass starts, and without one the report has no rows.
             return reflectCallNumber(r, name, f) == 1;
         }),
         S::interrupted,
         S::notStarted,
         10,
         2,
         0,
         0,
         0,
         0,
         {"WARNING Skipping DNSSEC test since TWAMP has already completed"}},
        {"the signal fires in the third cached pass",
         fireOn([](ScriptedResolver& r, const std::string& name, IpFamily f) {
             // The fourth IPv4 call is the fresh lookup plus three cached passes. The pass in
             // which the signal fires is dropped, so two whole passes of 2 families remain: 10 + 2
             // + 4 = 16 rows.
             return f == IpFamily::ipv4 && reflectCallNumber(r, name, f) == 4;
         }),
         S::interrupted,
         S::notStarted,
         10,
         2,
         4,
         0,
         0,
         16,
         {"INFO Saving 16 DNS Reflect samples"}},
        {"the signal fires in the second DNSSEC cycle",
         // The two groups of a cycle ask at the same time, so the calls are counted here.
         fireOn([signedCalls = std::make_shared<std::atomic<int>>(0)](
                    ScriptedResolver&, const std::string& name, IpFamily) {
             // The name is tested first, so only lookups of the signed name are counted. Each
             // cycle asks it twice, which puts the third call in the second cycle. That cycle is
             // still finished and kept, giving 4 valid and 4 invalid records and 32 + 8 = 40 rows.
             // The counter is shared because copies of the callback must count together.
             return name == "www.signed.example" && ++*signedCalls == 3;
         }),
         S::completed,
         S::interrupted,
         10,
         2,
         20,
         4,
         4,
         40,
         {"WARNING DNSSEC stopped by the TWAMP signal, saving partial results",
          "INFO Saving 4 DNSSEC test samples"}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        // Scripts and recorded calls stay with a resolver, a fired signal stays fired, and an old
        // log line would satisfy a later case. All three are therefore renewed before prepare sets
        // up the case.
        resolver = std::make_shared<ScriptedResolver>(&clock);
        scriptHealthyResolver(*resolver);
        signal = LatencyPhaseSignal();
        logs.clear();
        scenario.prepare(*resolver, signal);

        const auto result = runChecks(scenario.settings);
        // Only a failed reflection makes the whole result an error. An interrupted run, or a
        // failed DNSSEC part, still reports ok.
        const bool reflectionFailed = scenario.reflectState == S::failed;
        EXPECT_EQ(result->status, reflectionFailed ? Status::error : Status::ok);
        EXPECT_EQ(controller->reflect().stateMap.state, scenario.reflectState);
        EXPECT_EQ(controller->dnssec().stateMap.state, scenario.dnssecState);
        EXPECT_EQ(controller->reflect().primingList.size(), scenario.priming);
        EXPECT_EQ(controller->reflect().uncachedList.size(), scenario.uncached);
        EXPECT_EQ(controller->reflect().cachedList.size(), scenario.cached);
        EXPECT_EQ(controller->dnssec().validList.size(), scenario.valid);
        EXPECT_EQ(controller->dnssec().invalidList.size(), scenario.invalid);
        EXPECT_EQ(result->values.size(), scenario.rows);
        for (const auto& line : scenario.logLines)
            EXPECT_TRUE(logged(line)) << line;
        // TearDown releases only the resolver of the last case, so each one is released here
        // before the next replaces it; otherwise the hanging lookup would never end.
        resolver->release();
    }
}

TEST_F(DnsControllerTest, NoResolverFailsTheReflectionAfterThreeFreshAttempts) {
    resolver = std::make_shared<ScriptedResolver>(&clock);
    // Every name asked for contains a dot, so this one script makes all lookups fail in both
    // families.
    resolver->script(".", std::nullopt, {failsWith(test::kTemporary)});
    const auto result = runChecks();

    EXPECT_EQ(result->status, Status::error);
    EXPECT_EQ(result->error,
              (LmapError{"DnsError", "DNS Reflect measurement failed", std::nullopt}));
    EXPECT_TRUE(result->values.empty());
    // The state keeps the error type of the failed lookups, and its last field is empty, where a
    // completed DNSSEC test has 0.
    EXPECT_EQ(controller->reflect().stateMap,
              (DnsQueryStatus{S::failed, DnsErrorType::temporary, std::nullopt}));
    EXPECT_EQ(controller->dnssec().stateMap.state, S::notStarted);
    // Five priming lookups and three attempts at a fresh name for each family. No cached pass
    // follows, since no fresh name was ever answered.
    EXPECT_EQ(resolver->callsWith(".reflect.ip4."), 5 + 3);
    EXPECT_EQ(resolver->callsWith(".reflect.ip6."), 5 + 3);
    // A failed reflection ends the run before the DNSSEC names are asked.
    EXPECT_EQ(resolver->callsWith("signed.example"), 0);
    EXPECT_TRUE(
        logged("SEVERE DNS failed, reflect nocache no-cache queries returned no valid results "
               "after 3 attempts "
               "(The name server returned a temporary failure indication.)"));
    EXPECT_TRUE(logged("SEVERE Reflect measurement failed."));
}

TEST_F(DnsControllerTest, TheSignalFiredBeforeTheStartStillLetsPrimingRun) {
    signal.fire();
    const auto result = runChecks();
    EXPECT_EQ(result->status, Status::ok);
    EXPECT_TRUE(result->values.empty());
    EXPECT_EQ(controller->reflect().stateMap.state, S::interrupted);
    // 5 rounds for 2 families: the signal is heeded only after priming, and then neither fresh
    // names nor DNSSEC lookups follow.
    EXPECT_EQ(resolver->calls().size(), 10u);
}

}  // namespace
}  // namespace tavri::dns

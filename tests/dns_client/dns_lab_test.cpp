// The real checks through the operating system's resolver, inside the DNS lab:
// a validating unbound in front of nsd (signed, expired and unsigned zones)
// and the reflection server, all in a network namespace of this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>

#include "dns_client/dns_controller.h"
#include "dns_lab/dns_lab.h"
#include "support/run_task.h"
#include "tavri_common/json.h"

namespace tavri::dns {
namespace {

using namespace std::chrono_literals;
using lab::DnsLab;
using lab::DnsLabAddresses;
using lab::DnsLabOptions;
using lab::ReflectAction;
using S = DnsQueryState;
using T = DnsMeasurementType;

// The system resolver with a hook before every lookup (on the lookup's thread).
class HookedResolver final : public Resolver {
  public:
    // The hook is kept for the resolver's whole life and may run on several lookup threads at
    // once, so whatever it touches must stand that.
    explicit HookedResolver(std::function<void(const std::string&)> hook)
        : hook_(std::move(hook)) {}
    // The hook runs to its end before the real lookup starts, so a signal it fires is already set
    // while that lookup is under way.
    LookupOutcome lookup(const std::string& name, IpFamily family) override {
        hook_(name);
        return systemResolver()->lookup(name, family);
    }

  private:
    std::function<void(const std::string&)> hook_;
};

class DnsLabTest : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. The returned text is empty when the namespace
    // was entered, otherwise it is the reason shown by each skipped test.
    static void SetUpTestSuite() { unavailable() = DnsLab::enterNamespace(); }
    static std::string& unavailable() {
        static std::string reason;
        return reason;
    }

    // GTEST_SKIP returns from here, so neither the application nor the test body starts. TearDown
    // still runs then, which is why it must cope with a null controller and lab.
    void SetUp() override {
        if (!unavailable().empty())
            GTEST_SKIP() << "the DNS lab cannot run here: " << unavailable();
        test::ensureCoreApplication();
    }
    // The wait comes last because lookups may be stuck on the lab's servers until the lab is gone;
    // waiting first could use up the 15 seconds.
    void TearDown() override {
        controller.reset();
        dnsLab.reset();  // a lookup still in flight now ends at once
        EXPECT_TRUE(waitForLookupsInFlight(15s));
    }

    // The new lab is built before the assignment destroys an old one, so a test that loops over
    // cases has to reset dnsLab itself or two labs would exist at once.
    void startLab(DnsLabOptions options = {}) { dnsLab = std::make_unique<DnsLab>(options); }

    // Needs a started lab, since the names come from it. The values are positional and must follow
    // the field order of DnsSettings.
    DnsSettings settings() const {
        const auto& names = dnsLab->names();
        return DnsSettings{names.reflectionZone, names.signedName, names.brokenName,
                           names.thirdName};
    }

    // Call startLab first. The controller is kept in the fixture so that a test can read reflect()
    // and dnssec() after the run, and the fixture's signal is the one handed to the checks.
    std::shared_ptr<DnsResult> runChecks(std::shared_ptr<Resolver> resolver = systemResolver()) {
        controller = std::make_unique<DnsController>(settings(), std::move(resolver));
        return test::runTask(controller->startMeasurement(signal), 60s);
    }

    // The reflection names other than the priming ones that reached the reflection server.
    std::map<std::string, int> freshNames(const char* branch) const {
        std::map<std::string, int> fresh;
        for (const auto& [name, count] : dnsLab->reflector().queryCounts()) {
            // Priming names lie under the same branches as the fresh ones, so only their prefix
            // tells them apart.
            if (name.find(branch) != std::string::npos && !name.starts_with("parent_priming"))
                fresh[name] = count;
        }
        return fresh;
    }

    std::unique_ptr<DnsLab> dnsLab;
    // Copies act on the same signal: TheSignalCutsTheChecksShort fires a copy held by the
    // resolver's hook.
    LatencyPhaseSignal signal;
    std::unique_ptr<DnsController> controller;
};

TEST_F(DnsLabTest, AValidatingResolverPassesEveryCheck) {
    startLab();
    const auto result = runChecks();
    std::cout << "DNS result in the lab: " << writeJson(LmapReport::toLmapResultJson(*result))
              << "\n";

    EXPECT_EQ(result->status, Status::ok);
    EXPECT_EQ(controller->reflect().stateMap.state, S::completed);
    EXPECT_EQ(controller->dnssec().stateMap.state, S::completed);
    // Over both families: 10 priming, 20 cached and 2 uncached rows, then 10 valid and 10 invalid
    // DNSSEC rows. The index ranges below rely on this order.
    ASSERT_EQ(result->values.size(), 52u);
    for (std::size_t i = 0; i < result->values.size(); ++i) {
        const DnsMeasurement& m = *result->values[i];
        SCOPED_TRACE(m.toString());
        const T expectedType = i < 10   ? T::reflectPriming
                               : i < 30 ? T::reflectCached
                               : i < 32 ? T::reflectNocache
                               : i < 42 ? T::dnssecValid
                                        : T::dnssecInvalid;
        EXPECT_EQ(m.measurementType, expectedType);
        if (i < 32) {
            // The reflection server saw the resolver's own source address.
            const bool v4 = m.ipFamily == IpFamilyDnsMeasurement::ip4;
            EXPECT_EQ(m.resolverIpAddress,
                      v4 ? DnsLabAddresses::resolverOut4 : DnsLabAddresses::resolverOut6);
            EXPECT_EQ(m.errorType, DnsErrorType::noError);
            EXPECT_GT(m.queryTimeMicroseconds, 0);
        } else if (i < 42) {
            EXPECT_EQ(m.errorType, DnsErrorType::noError);
            EXPECT_EQ(m.result, (Json{{"error", false}}));
        } else {
            // Expired signatures: the resolver refuses the answer (SERVFAIL).
            EXPECT_EQ(m.errorType, DnsErrorType::temporary);
            // An error is the wanted outcome for this name, so these ten rows do not stop the
            // overall status from being ok.
            EXPECT_EQ(m.result, (Json{{"error", true}}));
        }
    }
    // Each fresh name reached the reflection server once: the ten cached passes came from the
    // cache.
    for (const char* branch : {".reflect.ip4.", ".reflect.ip6."}) {
        const auto fresh = freshNames(branch);
        ASSERT_EQ(fresh.size(), 1u) << branch;
        EXPECT_EQ(fresh.begin()->second, 1) << fresh.begin()->first;
        // A 44-character label right below the branch.
        EXPECT_EQ(fresh.begin()->first.find(branch), 44u);
    }
}

TEST_F(DnsLabTest, ANonValidatingResolverLetsTheBrokenNameResolve) {
    // Without validation nobody looks at the expired signatures, so the broken name gets an
    // ordinary answer. That is a finding and not a failure: the run stays ok and still has one row
    // per lookup, 52 in all.
    startLab({.validating = false});
    const auto result = runChecks();
    EXPECT_EQ(result->status, Status::ok);
    ASSERT_EQ(controller->dnssec().invalidList.size(), 10u);
    for (const auto& m : controller->dnssec().invalidList) {
        EXPECT_EQ(m.errorType, DnsErrorType::noError);
        EXPECT_EQ(m.result, (Json{{"error", false}}));
    }
    EXPECT_EQ(result->values.size(), 52u);
}

TEST_F(DnsLabTest, AnIpv6PathThatFailsLeavesTheIpv4Records) {
    const struct {
        const char* what;
        DnsLabOptions options;
        std::optional<ReflectAction> ip6Action;
    } cases[] = {
        {"the resolver cannot reach anything over IPv6", {.ipv6Path = false}, std::nullopt},
        {"the reflection server fails IPv6 names", {}, ReflectAction::servFail},
        {"the reflection server has no IPv6 data", {}, ReflectAction::noData},
    };
    // IPv6 is broken at a different place in each case, on the resolver's way out or at the
    // reflection server, yet the rows expected are the same for all three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startLab(c.options);
        if (c.ip6Action)
            dnsLab->reflector().setActionFor(".reflect.ip6.", *c.ip6Action);
        const auto result = runChecks();
        EXPECT_EQ(result->status, Status::ok);
        EXPECT_EQ(controller->reflect().stateMap.state, S::completed);
        // Half of the usual ten: the IPv4 priming lookups alone leave records.
        EXPECT_EQ(controller->reflect().primingList.size(), 5u);
        EXPECT_EQ(controller->reflect().uncachedList.size(), 1u);
        // Every cached pass counts as failing, so there are three.
        EXPECT_EQ(controller->reflect().cachedList.size(), 3u);
        EXPECT_EQ(controller->dnssec().stateMap.state, S::completed);
        // 29 rows: 9 reflection rows from IPv4 and the full 20 of the DNSSEC checks, which do not
        // depend on the broken path.
        EXPECT_EQ(result->values.size(), 5u + 3u + 1u + 20u);
        for (const auto& m : result->values)
            EXPECT_NE(m->ipFamily, IpFamilyDnsMeasurement::ip6);
        controller.reset();
        dnsLab.reset();
    }
}

TEST_F(DnsLabTest, NoResolverFailsTheChecks) {
    // With no resolver to answer, the reflection checks fail and end the run, so the DNSSEC checks
    // stay at notStarted and no row is written.
    startLab({.resolverRunning = false});
    const auto result = runChecks();
    EXPECT_EQ(result->status, Status::error);
    EXPECT_EQ(result->error,
              (LmapError{"DnsError", "DNS Reflect measurement failed", std::nullopt}));
    EXPECT_TRUE(result->values.empty());
    EXPECT_EQ(controller->reflect().stateMap.state, S::failed);
    EXPECT_EQ(controller->dnssec().stateMap.state, S::notStarted);
    const Json written = LmapReport::toLmapResultJson(*result);
    EXPECT_EQ(written.at("status"), 1);
}

TEST_F(DnsLabTest, DroppedQueriesEndEachLookupAtTheTimeLimit) {
    startLab();
    // The pattern has no branch in it, so it hits the priming names of both families. Fresh names
    // are still answered.
    dnsLab->reflector().setActionFor("parent_priming", ReflectAction::drop);
    const auto start = std::chrono::steady_clock::now();
    const auto result = runChecks();
    const auto took = std::chrono::steady_clock::now() - start;

    // The ten priming lookups run at once and all end at the limit.
    EXPECT_GE(took, 3900ms);
    EXPECT_LT(took, 7000ms);
    EXPECT_TRUE(controller->reflect().primingList.empty());
    EXPECT_EQ(controller->reflect().stateMap.state, S::completed);
    // Only the ten priming rows are missing from the usual 52; losing them does not keep the
    // reflection checks from completing.
    EXPECT_EQ(result->values.size(), 2u + 20u + 20u);
    // Shows that the query did reach the server and was dropped there. It is a lower bound because
    // a resolver may repeat a query that gets no answer.
    EXPECT_GE(dnsLab->reflector().queriesFor("parent_priming.reflect.ip4." +
                                             dnsLab->names().reflectionZone),
              1);
}

TEST_F(DnsLabTest, TheSignalCutsTheChecksShort) {
    const struct {
        const char* what;
        std::string fireOn;  // the name whose lookup fires the signal
        int onCall;          // ... at this call of it
        S reflectState;
        S dnssecState;
        std::size_t rows;
        std::size_t valid;
    } cases[] = {
        {"during priming", "parent_priming", 1, S::interrupted, S::notStarted, 0, 0},
        {"during the second DNSSEC cycle", "www.signed.test", 3, S::completed, S::interrupted,
         32 + 8, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startLab();
        // The signal of the case before has been fired and would cut this run short from the
        // start.
        signal = LatencyPhaseSignal();
        // Shared and atomic because lookups run on several threads and the hook may be copied; all
        // of them must count together.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto resolver = std::make_shared<HookedResolver>(
            [s = signal, calls, c](const std::string& name) mutable {
                // Only matching names are counted, as the prefix is tested first. Comparing with
                // == makes one single call fire the signal.
                if (name.starts_with(c.fireOn) && ++*calls == c.onCall)
                    s.fire();
            });
        const auto result = runChecks(resolver);
        // Being cut short is not an error. In the second case the 32 reflection rows are complete,
        // and four of ten rows are kept for each DNSSEC list.
        EXPECT_EQ(result->status, Status::ok);
        EXPECT_EQ(controller->reflect().stateMap.state, c.reflectState);
        EXPECT_EQ(controller->dnssec().stateMap.state, c.dnssecState);
        EXPECT_EQ(result->values.size(), c.rows);
        EXPECT_EQ(controller->dnssec().validList.size(), c.valid);
        EXPECT_EQ(controller->dnssec().invalidList.size(), c.valid);
        controller.reset();
        dnsLab.reset();
    }
}

}  // namespace
}  // namespace tavri::dns

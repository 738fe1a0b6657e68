/*
 * Drives NetworkConnectionTypeService through a fake platform provider whose answers, failures and
 * delays the tests set. A query goes through runTask and returns one kind; a change is pushed by
 * calling the listener that the service handed to subscribe, and reaches the test's listeners once
 * settle has run the event loop. A mobile report makes the service ask for the modem's status as
 * well, and a Gate can hold that answer back to force an overlap. The last two tests use the
 * process-wide instance, so each needs a process in which it has not been made yet.
 */
#include <gtest/gtest.h>

#include <coroutine>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QCoreApplication>

#include "support/log_capture.h"
#include "support/run_task.h"
#include "tavri_expert_mode/network_connection_type_service.h"

namespace tavri {
namespace {

using T = ConnectivityTransport;
using M = MobileNetworkStatus;
using C = ConnectionType;

// Holds a coroutine until the test lets it go. The handle lives in the gate, not in the
// awaiter: the compiler may copy an awaiter into the coroutine frame (GCC 12 does inside a
// QCoro task), and a handle kept in that copy would never be resumed.
struct Gate {
    // Room for one coroutine only: a second one that waits would overwrite the first, which would
    // then never be resumed.
    std::coroutine_handle<> waiter;
    // Stays true after release(), so a later wait() goes through without suspending.
    bool open = false;

    Gate() = default;
    // Awaiters point back to this gate, so a copy would have a waiter of its own that they never
    // fill. For the same reason the gate has to outlive any coroutine waiting on it.
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    auto wait() {
        struct Awaiter {
            Gate* gate;
            bool await_ready() const { return gate->open; }
            // Returning void means the coroutine always stays suspended here, and control goes
            // back to whoever called or resumed it.
            void await_suspend(std::coroutine_handle<> handle) const { gate->waiter = handle; }
            void await_resume() const {}
        };
        return Awaiter{this};
    }
    void release() {
        // Set before resuming, so a coroutine that waits again while it is being resumed passes
        // straight through.
        open = true;
        // The handle is taken out before resume() runs. A second release() then finds nothing,
        // instead of resuming a coroutine that may already be gone.
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

class FakeProvider final : public ConnectivityProvider {
  public:
    class FakeSubscription final : public ConnectivitySubscription {
      public:
        // Only a reference is kept, so the provider has to outlive its subscriptions.
        explicit FakeSubscription(FakeProvider& provider) : provider_(provider) {}
        // A QCoro task starts running when it is called, so the count goes up even before anyone
        // awaits the result. Only onReport is emptied; after this a test must not push a report
        // until the service has subscribed again.
        QCoro::Task<void> cancel() override {
            ++provider_.cancellations;
            provider_.onReport = nullptr;
            co_return;
        }

      private:
        FakeProvider& provider_;
    };

    // The exception is thrown inside the coroutine, so it is kept in the task and comes out where
    // the task is awaited, not at the call.
    QCoro::Task<ConnectivityReport> checkConnectivity() override {
        if (failQuery)
            throw std::runtime_error("no connectivity service");
        // A copy: GCC 12 moves a member named in co_return.
        ConnectivityReport copy = report;
        co_return copy;
    }
    std::unique_ptr<ConnectivitySubscription> subscribe(ReportListener report,
                                                        ErrorListener error) override {
        // Only the latest pair of listeners is kept, so a report goes to the newest subscription.
        ++subscriptions;
        onReport = std::move(report);
        onError = std::move(error);
        return std::make_unique<FakeSubscription>(*this);
    }
    QCoro::Task<MobileNetworkStatus> mobileNetworkStatus() override {
        // The gate is taken out, so it delays this query alone. Status and failure flag are copied
        // before the wait, so a test may change them for the next query without altering the
        // answer of one still waiting.
        Gate* gate = nextGate;
        nextGate = nullptr;
        const M answer = status;
        const bool fail = failStatus;
        if (gate)
            co_await gate->wait();
        if (fail)
            throw std::runtime_error("modem gone");
        co_return answer;
    }

    ConnectivityReport report;
    M status = M::mobile4g;
    bool failQuery = false;
    bool failStatus = false;
    // Not owned; the test that sets it keeps the gate alive.
    Gate* nextGate = nullptr;
    int subscriptions = 0;
    int cancellations = 0;
    ReportListener onReport;
    ErrorListener onError;
};

// Lets queued jobs and resumed coroutines run.
void settle() {
    // A coroutine resumed in one pass may queue work that only runs in the next, hence several
    // passes.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(ConnectionTypeMapping, Reports) {
    struct Case {
        ConnectivityReport report;
        M status;
        C expected;
    };
    // Ethernet wins over wifi although it is listed second, and vpn only counts when nothing
    // better is there. An empty report is other, not none. The modem's status matters in the
    // mobile rows alone: generations without a kind of their own fall back to plain mobile, and a
    // modem that claims wifi gives other.
    const Case cases[] = {
        {{T::wifi, T::ethernet}, M::mobile4g, C::ethernet},
        {{T::vpn, T::wifi}, M::mobile4g, C::wifi},
        {{T::vpn}, M::mobile4g, C::other},
        {{T::none}, M::mobile4g, C::none},
        {{}, M::mobile4g, C::other},
        {{T::bluetooth, T::satellite}, M::mobile4g, C::other},
        {{T::mobile, T::vpn}, M::mobile5g, C::mobile5g},
        {{T::mobile}, M::mobile4g, C::mobile4g},
        {{T::mobile}, M::mobile3g, C::mobile3g},
        {{T::mobile}, M::mobile2g, C::mobile},
        {{T::mobile}, M::otherMobile, C::mobile},
        {{T::mobile}, M::unreachable, C::mobile},
        {{T::mobile}, M::wifi, C::other},
    };
    auto provider = std::make_shared<FakeProvider>();
    const NetworkConnectionTypeService service(provider);
    for (const auto& c : cases) {
        // One service answers all the rows, so it has to ask the provider afresh each time.
        provider->report = c.report;
        provider->status = c.status;
        EXPECT_EQ(test::runTask(service.getConnectionType()), c.expected) << enumName(c.expected);
    }
}

TEST(ConnectionTypeMapping, FailuresGiveUnknownWithOneWarning) {
    auto provider = std::make_shared<FakeProvider>();
    const NetworkConnectionTypeService service(provider);
    // In the first round checkConnectivity throws; in the second it succeeds with a mobile report,
    // which leads on to the modem query that throws.
    for (bool queryFails : {true, false}) {
        // Made anew in each round, so that the count of one warning is per failure.
        test::LogCapture logs;
        provider->failQuery = queryFails;
        provider->failStatus = !queryFails;
        provider->report = {T::mobile};
        EXPECT_EQ(test::runTask(service.getConnectionType()), C::unknown);
        const auto records = logs.recordsOf("NetworkConnectionTypeService");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, LogLevel::warning);
        if (queryFails) {
            EXPECT_NE(records[0].message.find("checkConnectivity"), std::string::npos);
        }
        EXPECT_TRUE(records[0].error);
    }
}

TEST(ConnectionTypeChanges, ListenersDriveThePlatformSubscription) {
    test::ensureCoreApplication();
    auto provider = std::make_shared<FakeProvider>();
    const NetworkConnectionTypeService service(provider);
    std::vector<C> first, second, third;

    auto a = service.onConnectionTypeChanged().listen([&](C kind) { first.push_back(kind); });
    auto b = service.onConnectionTypeChanged().listen([&](C kind) { second.push_back(kind); });
    // Two listeners share a single platform subscription.
    EXPECT_EQ(provider->subscriptions, 1);
    EXPECT_TRUE(first.empty()) << "nothing is added when listening starts";

    provider->onReport({T::wifi});
    settle();
    EXPECT_EQ(first, std::vector<C>{C::wifi});
    EXPECT_EQ(second, std::vector<C>{C::wifi});

    a.cancel();
    // The second listener is still there, so the platform subscription has to stay.
    EXPECT_EQ(provider->cancellations, 0);
    provider->onReport({T::ethernet});
    settle();
    EXPECT_EQ(second, (std::vector<C>{C::wifi, C::ethernet}));
    EXPECT_EQ(first, std::vector<C>{C::wifi});

    b.cancel();
    settle();
    EXPECT_EQ(provider->cancellations, 1);

    // A later listener gets the kept kind at once and subscribes again.
    auto c = service.onConnectionTypeChanged().listen([&](C kind) { third.push_back(kind); });
    // Checked without settle(): the kept kind is delivered inside listen() itself. The first two
    // listeners got nothing because no kind was known yet.
    EXPECT_EQ(third, std::vector<C>{C::ethernet});
    EXPECT_EQ(provider->subscriptions, 2);

    test::LogCapture logs;
    // A platform error reaches listeners as the kind unknown, and the exception goes to the log.
    provider->onError(std::make_exception_ptr(std::runtime_error("netlink closed")));
    settle();
    EXPECT_EQ(third, (std::vector<C>{C::ethernet, C::unknown}));
    EXPECT_EQ(logs.linesOf("NetworkConnectionTypeService"),
              std::vector<std::string>{"WARNING onConnectionTypeChanged error:"});
}

TEST(ConnectionTypeChanges, AnOvertakenReportIsDroppedAndAFailingModemGivesUnknown) {
    test::ensureCoreApplication();
    auto provider = std::make_shared<FakeProvider>();
    const NetworkConnectionTypeService service(provider);
    std::vector<C> seen;
    auto listening =
        service.onConnectionTypeChanged().listen([&](C kind) { seen.push_back(kind); });

    Gate slowModem;
    provider->nextGate = &slowModem;
    provider->onReport({T::mobile});  // waits for the modem
    // This report needs no modem, so its kind is ready while the mobile one is still held at the
    // gate.
    provider->onReport({T::ethernet});
    settle();
    // Without a waiting coroutine, release() would only open the gate and the check after it would
    // prove nothing.
    ASSERT_TRUE(slowModem.waiter) << "the mobile report's mapping waits for the modem";
    slowModem.release();
    settle();
    EXPECT_EQ(seen, std::vector<C>{C::ethernet}) << "the late mobile kind is dropped";

    test::LogCapture logs;
    // Has to be set before the report, since the fake reads the flag when the query starts.
    provider->failStatus = true;
    provider->onReport({T::mobile});
    settle();
    EXPECT_EQ(seen, (std::vector<C>{C::ethernet, C::unknown}));
    EXPECT_EQ(logs.recordsOf("NetworkConnectionTypeService").size(), 1u);
}

// ctest runs every test in a process of its own, so this one makes the process's instance.
TEST(ConnectionTypeInstance, AProviderInstalledBeforeFirstUseServesTheInstanceAndNoLaterOne) {
    test::ensureCoreApplication();
    auto provider = std::make_shared<FakeProvider>();
    provider->report = {T::ethernet};
    NetworkConnectionTypeService::installProvider(provider);
    NetworkConnectionTypeService& service = NetworkConnectionTypeService::instance();
    EXPECT_EQ(test::runTask(service.getConnectionType()), C::ethernet);

    auto late = std::make_shared<FakeProvider>();
    late->report = {T::wifi};
    EXPECT_THROW(NetworkConnectionTypeService::installProvider(late), std::logic_error);
    // The refused provider changes nothing: the instance is the same object and still answers
    // ethernet, not the wifi of the late one.
    EXPECT_EQ(&NetworkConnectionTypeService::instance(), &service);
    EXPECT_EQ(test::runTask(service.getConnectionType()), C::ethernet);
}

// Without a platform the process's instance still answers, and its log says why.
void askWithoutAProvider() {
    test::ensureCoreApplication();
    // Capturing starts before the instance is first used, so whatever it logs while being made is
    // caught too.
    const test::LogCapture logs;
    EXPECT_EQ(test::runTask(NetworkConnectionTypeService::instance().getConnectionType()),
              C::unknown);
    EXPECT_EQ(logs.recordsOf("NetworkConnectionTypeService").size(), 1u);
    // The parent process sees only the exit code, so a failed expectation in the child has to be
    // turned into 1.
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(ConnectionTypeInstanceDeathTest, WithoutAnInstalledProviderItAnswersUnknown) {
    // A fresh process: the instance is made once in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test program again from the start for the child, so nothing
    // made earlier in this process is carried over.
    EXPECT_EXIT(askWithoutAProvider(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavri

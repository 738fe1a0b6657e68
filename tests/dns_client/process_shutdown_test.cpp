// The process-wide shutdown as the program's exit path runs it. It happens once
// per process, so this binary holds this one test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>
#include "dns_client/resolver.h"
#include "scripted_resolver.h"

#include "http_services/http_server_runner.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavri_common/http_client.h"
#include "tavri_common/shutdown.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

struct Ended {
    bool done = false;
    std::optional<HttpErrorKind> kind;
    std::string message;
};

QCoro::Task<void> fetchInto(HttpClient client, std::string url, std::shared_ptr<Ended> ended) {
    try {
        co_await client.get(url);
    } catch (const HttpError& error) {
        ended->kind = error.kind();
        ended->message = error.what();
    }
    ended->done = true;
}

QCoro::Task<void> lookUp(std::shared_ptr<dns::Resolver> resolver) {
    co_await dns::lookupWithin(resolver, "slow.test", IpFamily::ipv4, 20ms);
}

QCoro::Task<void> awaitLookup(std::shared_ptr<dns::Resolver> resolver, std::string name,
                              std::shared_ptr<Ended> ended) {
    try {
        const auto outcome = co_await dns::lookupWithin(resolver, name, IpFamily::ipv4, 60s);
        ended->message = outcome ? "answered" : "timed out";
    } catch (const std::exception& error) {
        ended->message = error.what();
    }
    ended->done = true;
}

void runLoopUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 500 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
}

TEST(ProcessShutdown, StopsTheHttpEngineAndWaitsForLookupsThenRefusesNewRequests) {
    test::ensureCoreApplication();
    lab::HttpServerRunner server;
    std::atomic<bool> asked = false;
    server.server().Get("/held", [&](const httplib::Request&, httplib::Response& response) {
        asked = true;
        server.pause(10s);
        response.set_content("late", "text/plain");
    });
    server.start();

    // A request waiting for its answer, with no time-out that would end it first.
    const HttpClient client;
    auto held = std::make_shared<Ended>();
    auto fetching = fetchInto(client, server.url("/held"), held);
    runLoopUntil([&] { return asked.load(); });
    ASSERT_TRUE(asked);

    // A lookup that outlived its limit and still runs.
    auto resolver = std::make_shared<test::ScriptedResolver>();
    resolver->script("slow.test", std::nullopt, {test::answers({"192.0.2.1"}).after(300ms)});
    test::runTask(lookUp(resolver));
    ASSERT_EQ(dns::lookupsInFlight(), 1);
    // And one still awaited, which outlasts the shutdown's wait for lookups.
    auto stuck = std::make_shared<test::ScriptedResolver>();
    stuck->script("stuck.test", std::nullopt, {test::hangs()});
    auto awaited = std::make_shared<Ended>();
    auto awaiting = awaitLookup(stuck, "stuck.test", awaited);
    ASSERT_EQ(dns::lookupsInFlight(), 2);

    // The stuck lookup overruns the lookups' step, and only that step.
    EXPECT_FALSE(shutdownProcess(3s));
    EXPECT_EQ(dns::lookupsInFlight(), 1);
    // Ending after the shutdown, it hands nothing to the loop, which may be gone by then.
    stuck->release();
    ASSERT_TRUE(test::pollUntil([] { return dns::lookupsInFlight() == 0; }));
    test::settle();
    EXPECT_FALSE(awaited->done) << awaited->message;
    // No lookup starts any more.
    auto refused = std::make_shared<Ended>();
    auto refusing = awaitLookup(stuck, "late.test", refused);
    EXPECT_TRUE(refused->done);
    EXPECT_NE(refused->message.find("exiting"), std::string::npos) << refused->message;
    runLoopUntil([&] { return held->done; });
    ASSERT_TRUE(held->done);
    EXPECT_EQ(held->kind, HttpErrorKind::cancelled);
    EXPECT_NE(held->message.find("shut down"), std::string::npos) << held->message;

    // Afterwards a request fails at once instead of waiting for an engine that is gone.
    const HttpClient shared = configureHttpClient();
    HttpRequest request;
    request.url = server.url("/held");
    ASSERT_THROW(test::runTask(shared.fetch(request), 2s), HttpError);
    try {
        shared.fetchBlocking(request);
        ADD_FAILURE() << "a request after the shutdown succeeded";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::cancelled);
    }

    // It all happens once.
    EXPECT_TRUE(shutdownProcess(3s));
    EXPECT_TRUE(processShutdownStarted());
    EXPECT_FALSE(registerShutdownStep("late", ShutdownLayer::database, 1s,
                                      [](std::chrono::milliseconds) { return true; }));
}

}  // namespace
}  // namespace tavri

/*
 * Runs the batching telemetry client against a local HTTPS collector that can accept, refuse or
 * withhold its answers. Items queue up in the client until it is started or told to send its last
 * batch. The collector records each post before answering, and the tests compare those records
 * with what was queued. Its two switches may be changed while a test runs, and the order matters:
 * a test waits for a certain number of posts or warnings before it flips one, so that it knows
 * which attempt is affected.
 */
#include "tavri_telemetry/http_batch_telemetry_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QTimer>

#include "http_services/http_server_runner.h"
#include "support/gui_support.h"
#include "support/lab_certificates.h"
#include "support/log_capture.h"
#include "support/loop_watch.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavri_common/http_client.h"
#include "tavri_telemetry/telemetry_setup.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "ab12Q29sbGVjdG9yS2V5MDEyMzQ1Njc4OWFiY2RlZg==";
// The identifier in this path is searched for in the client's warnings later: it must not reach
// the log.
constexpr const char* kPath = "/collect/0123456789abcdef0123456789abcdef";

// The collector: records each batch; answers 500 while `failing`, holds every answer while
// `silent`.
class CollectorLab {
  public:
    // Both routes are registered before the server starts. The handlers run on the server's
    // threads, hence the lock around the records.
    explicit CollectorLab(const test::CertificateFiles& files)
        : runner_(files.serverCertificate, files.serverKey) {
        runner_.server().Post(
            kPath, [this](const httplib::Request& request, httplib::Response& response) {
                {
                    // The post is recorded before the wait below, so a test can count a request
                    // whose answer is still held. The lock ends with this block; held longer, it
                    // would block posts() for the whole silence.
                    std::lock_guard lock(mutex_);
                    posts_.push_back(
                        {request.get_header_value("Authorization"), parseJson(request.body)});
                }
                // Looks again every 20 ms. The wait ends when the test clears `silent_` or when
                // pause() returns false.
                while (silent_ && runner_.pause(20ms)) {
                }
                response.status = failing_ ? 500 : 202;
            });
        // An ordinary target for the request tracking test. Its requests are not recorded as
        // posts.
        runner_.server().Post("/thing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 204;
        });
        runner_.start();
    }

    struct Post {
        std::string authorization;
        Json document;
    };
    // Returns a copy made under the lock, so a test can examine it while further posts arrive.
    std::vector<Post> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    std::size_t postCount() const { return posts().size(); }
    std::string endpoint() const { return runner_.url(kPath); }
    std::string url(const std::string& path) const { return runner_.url(path); }

    // Atomic because the test's thread sets them while handler threads read them.
    std::atomic<bool> failing_{false};
    std::atomic<bool> silent_{false};

  private:
    lab::HttpServerRunner runner_;
    mutable std::mutex mutex_;
    std::vector<Post> posts_;
};

class TelemetryClientTest : public ::testing::Test {
  protected:
    // The certificates are made once for the whole suite, before the first fixture object, whose
    // collector_ member already needs their files.
    static void SetUpTestSuite() { certificates_ = new test::LabCertificates; }
    static void TearDownTestSuite() { delete certificates_; }
    // The widget application: the binary's tap tests need one, and only one can exist.
    void SetUp() override { test::ensureGuiApplication(); }
    // Removes the client a test may have installed for the whole process, so the next test starts
    // without one.
    void TearDown() override { installTelemetryClient(nullptr); }

    // The endpoint and key are always replaced by the collector's, so a test sets only the limits
    // it cares about. Sending waits for start().
    std::shared_ptr<HttpBatchTelemetryClient> client(HttpBatchTelemetryOptions options = {}) {
        options.endpoint = collector_.endpoint();
        options.apiKey = kKey;
        return std::make_shared<HttpBatchTelemetryClient>(std::move(options));
    }

    static inline test::LabCertificates* certificates_ = nullptr;
    CollectorLab collector_{certificates_->files};
};

// 64 events and one crash make 65 items, which must leave as batches of 30, 30 and 5.
TEST_F(TelemetryClientTest, SendsBatchesOfAtMostThirtyWithTheKeyAndTheAgentAsUser) {
    auto telemetry = client();
    installTelemetryClient(telemetry);
    // As the orchestrator does once it knows the agent.
    test::runTask(telemetryClient()->setUserId("agent-7"));
    for (int i = 0; i < 64; ++i)
        telemetry->event("tap " + std::to_string(i), {{"screen", "Home"}});
    telemetry->crash("ServiceException: no registry", "<what>");
    telemetry->start();
    // A second start must change nothing. If it sent items twice, there would be more than three
    // posts.
    telemetry->start();
    ASSERT_TRUE(test::waitUntil([&] { return collector_.postCount() == 3; }));
    // Gives a surplus batch time to arrive before the posts are counted for good.
    test::settle(400ms);

    const auto posts = collector_.posts();
    ASSERT_EQ(posts.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& post : posts) {
        EXPECT_EQ(post.authorization, std::string("Bearer ") + kKey);
        const Json& document = post.document;
        EXPECT_EQ(document.at("app"), "Tavri Desktop App");
        EXPECT_EQ(document.at("environment"), "production");
        EXPECT_EQ(document.at("version"), "1.0.78-ab5e871");
        EXPECT_EQ(document.at("session"), telemetry->sessionId());
        EXPECT_EQ(document.at("userId"), "agent-7");
        EXPECT_EQ(document.at("dropped"), 0);
        sizes.push_back(document.at("items").size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{30, 30, 5}));
    EXPECT_EQ(posts[0].document.at("items")[0].at("kind"), "event");
    EXPECT_EQ(posts[0].document.at("items")[0].at("name"), "tap 0");
    EXPECT_EQ(posts[0].document.at("items")[0].at("attributes").at("screen"), "Home");
    // Two batches of 30 come before it, so index 4 here is item 64 counted from zero: the crash,
    // which was queued last.
    const Json& last = posts[2].document.at("items")[4];
    EXPECT_EQ(last.at("kind"), "crash");
    EXPECT_EQ(last.at("error"), "ServiceException: no registry");
}

TEST_F(TelemetryClientTest, ASilentCollectorNeitherHoldsTheLoopNorGrowsTheQueue) {
    HttpBatchTelemetryOptions options;
    // A small queue that 200 lines overflow, and a short request limit so that the held batch
    // gives up within the test.
    options.maxQueuedItems = 50;
    options.requestLimit = 1500ms;
    auto telemetry = client(options);
    collector_.silent_ = true;
    telemetry->event("first", {});
    telemetry->start();
    // The first item must be on its way before the queue is filled. It then takes none of the 50
    // places.
    ASSERT_TRUE(test::waitUntil([&] { return collector_.postCount() == 1; }));

    test::LoopWatch watch;
    for (int i = 0; i < 200; ++i)
        telemetry->log(TelemetryLevel::info, "line", {});
    test::settle(1000ms);
    // The loop was watched while a request hung. A client that waited for the answer on this
    // thread would leave a gap far above 200 ms.
    EXPECT_LT(watch.longestGap(), 200ms);
    EXPECT_EQ(telemetry->queuedItems(), 50u);

    // The held batch times out and is sent once more; then what is queued follows, with the
    // count of what was dropped.
    ASSERT_TRUE(test::waitUntil([&] { return collector_.postCount() == 2; }, 5s));
    // The second attempt is already recorded and held. Clearing the switch lets it be answered
    // with 202, and the queue can move on.
    collector_.silent_ = false;
    ASSERT_TRUE(test::waitUntil([&] { return collector_.postCount() >= 3; }, 5s));
    const auto posts = collector_.posts();
    EXPECT_EQ(posts[1].document.at("items")[0].at("name"), "first");
    // 200 lines met 50 places, so 150 were dropped. The first batch after that reports the number
    // and takes 30 of the 50 that were kept.
    EXPECT_EQ(posts[2].document.at("dropped"), 150);
    EXPECT_EQ(posts[2].document.at("items").size(), 30u);
}

TEST_F(TelemetryClientTest, AFailedBatchIsSentOnceMoreThenDroppedWithoutFeedingItself) {
    auto telemetry = client();
    // Log lines now go into the same client, including the warnings it writes about its own
    // failures. If those were queued, each failure would create new items to send.
    const auto forwarder = forwardLogsTo(telemetry);
    test::LogCapture capture;
    collector_.failing_ = true;
    telemetry->navigation("Splash", "Home");
    telemetry->start();
    // The third warning tells that the batch was dropped, so both attempts are over when the
    // collector starts accepting again.
    ASSERT_TRUE(test::waitUntil([&] { return capture.recordsOf("TelemetryClient").size() == 3; }));
    collector_.failing_ = false;
    telemetry->interaction("start_button");
    ASSERT_TRUE(test::waitUntil([&] { return collector_.postCount() == 3; }));
    test::settle(400ms);
    Logger::removeListener(forwarder);

    const auto posts = collector_.posts();
    ASSERT_EQ(posts.size(), 3u);
    // The second attempt repeats the whole document, not just its items.
    EXPECT_EQ(posts[0].document, posts[1].document);
    EXPECT_EQ(posts[0].document.at("items")[0].at("kind"), "navigation");
    // Only the new item: the client's own warning never became a log item.
    ASSERT_EQ(posts[2].document.at("items").size(), 1u);
    EXPECT_EQ(posts[2].document.at("items")[0].at("target"), "start_button");
    const auto warnings = capture.recordsOf("TelemetryClient");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[2].message, "Dropped a batch of 1 items after two failures");
    for (const auto& warning : warnings)
        EXPECT_EQ(warning.message.find("0123456789abcdef"), std::string::npos);
}

TEST_F(TelemetryClientTest, TrackedRequestsKeepNoQueryHeaderOrBodyAndTheClientsOwnAreNotTracked) {
    auto telemetry = client();
    // The override must be in place while `http` is configured. It is taken away directly
    // afterwards, and the request made later through `http` is still tracked.
    HttpOverrides::install(trackHttpRequests(telemetry));
    HttpClient http = configureHttpClient();
    HttpOverrides::reset();
    HttpRequest request;
    request.method = "POST";
    // The same marker goes into the query, a header and the body, so one search of the sent
    // document covers all three.
    request.url = collector_.url("/thing?key=SECRET");
    request.headers.set("Authorization", "Bearer SECRET");
    request.body = "{\"token\":\"SECRET\"}";
    request.validateStatus = [](int) { return true; };
    test::runTask(http.fetch(std::move(request)));
    // The client has not been started, so the tracked request stays in the queue, where it can be
    // waited for.
    ASSERT_TRUE(test::waitUntil([&] { return telemetry->queuedItems() == 1; }));
    telemetry->start();
    ASSERT_TRUE(test::waitUntil([&] { return collector_.postCount() == 1; }));
    // If the client tracked its own post, that would become a new item and a second batch would
    // arrive in this time.
    test::settle(400ms);

    const auto posts = collector_.posts();
    ASSERT_EQ(posts.size(), 1u);
    const Json& items = posts[0].document.at("items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("kind"), "http");
    EXPECT_EQ(items[0].at("method"), "POST");
    EXPECT_EQ(items[0].at("scheme"), "https");
    EXPECT_EQ(items[0].at("host"), "127.0.0.1");
    EXPECT_EQ(items[0].at("path"), "/thing");
    EXPECT_EQ(items[0].at("status"), 204);
    EXPECT_EQ(writeJson(posts[0].document).find("SECRET"), std::string::npos);
}

TEST_F(TelemetryClientTest, TheLastBatchSendsWhatIsQueuedWithinItsLimit) {
    auto telemetry = client();
    telemetry->start();
    for (int i = 0; i < 40; ++i)
        telemetry->event("late", {});
    test::runTask(telemetry->lastBatch(1s));
    // 40 items need two batches, 30 and 10, and both were sent before lastBatch() finished.
    EXPECT_EQ(collector_.postCount(), 2u);
    EXPECT_EQ(telemetry->queuedItems(), 0u);

    // From here the answer is withheld, so lastBatch() can end only by its own limit of 300 ms.
    collector_.silent_ = true;
    telemetry->event("never answered", {});
    const auto started = std::chrono::steady_clock::now();
    test::runTask(telemetry->lastBatch(300ms));
    // Waiting for the held batch would take its 5 s request limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    // Lets the handler that still holds the answer finish.
    collector_.silent_ = false;
}

}  // namespace
}  // namespace tavri

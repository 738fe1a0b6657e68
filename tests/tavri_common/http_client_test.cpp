/*
 * Runs the HTTP client against real TLS servers on the loopback interface, and against two fake
 * transports where timing or misbehaviour must be exact. Most tests build a request, pass the
 * fetch through capture, which turns a thrown HttpError into a plain Result, and let runTask turn
 * the event loop until it is done. The fixture makes the certificates once for the suite and
 * starts a fresh server for each test. Time limits are checked with a lower and an upper bound, so
 * that the limit under test is told apart from the others that could end the same request.
 */
#include "tavri_common/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <httplib.h>

#include "http_services/http_lab_server.h"
#include "http_services/http_server_runner.h"
#include "support/log_capture.h"
#include "support/loop_watch.h"
#include "support/run_task.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/wait_until.h"
#include "tavri_common/environment_conf.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Cuts to whole milliseconds, so a wait can read slightly short.
int64_t elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when absent.
int64_t memoryFigure(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps a name from matching a longer one that starts with the same letters.
        if (!line.starts_with(name + ":"))
            continue;
        const auto digits = line.find_first_of("0123456789");
        int64_t kib = 0;
        if (digits == std::string::npos ||
            std::from_chars(line.data() + digits, line.data() + line.size(), kib).ec != std::errc())
            return -1;
        // The kernel states these figures in units of 1024 bytes.
        return kib * 1024;
    }
    return -1;
}

// Starts a new peak for VmHWM; false where the kernel does not allow it.
bool resetPeakResident() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    // The text may sit in the stream's buffer until the close, so only then does good() tell
    // whether the kernel took it.
    clearRefs.close();
    return clearRefs.good() && memoryFigure("VmHWM") > 0;
}

// A TCP socket bound to an ephemeral loopback port, and that port's URL.
struct LoopbackSocket {
    int fd = -1;
    sockaddr_in address{};
    std::string url;

    LoopbackSocket() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in address is still 0, which lets the kernel pick a free one; getsockname then
        // reads back which it was.
        bind(fd, reinterpret_cast<sockaddr*>(&address), length);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // Room for the five digits of 65535. to_chars writes no end mark, so the string is built
        // from the end pointer it returns.
        char port[8];
        auto [end, ec] = std::to_chars(port, port + sizeof port, ntohs(address.sin_port));
        url = "https://127.0.0.1:" + std::string(port, end) + "/";
    }
    ~LoopbackSocket() { close(); }
    // Can be called before the destructor runs: fd becomes -1, so the same number, which the
    // system may have given to another file by then, is not closed twice.
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// What a request ended with, for tables of expectations.
struct Result {
    // Both this and kind can be set: an error that carries the server's answer, such as a 404,
    // fills them together. When the connection itself failed, only kind is set.
    std::optional<HttpResponse> response;
    std::optional<HttpErrorKind> kind;
    std::string message;
    int64_t elapsedMs = 0;
};

// Waits for the task and records how it ended and how long that took. Only HttpError becomes part
// of the Result; another exception passes on to the caller. A QCoro task starts running when it is
// created, so the clock here starts slightly after the request, which the lower bounds in the
// tests allow for.
QCoro::Task<Result> capture(QCoro::Task<HttpResponse> task) {
    Result result;
    auto started = Clock::now();
    try {
        result.response = co_await task;
    } catch (const HttpError& e) {
        result.kind = e.kind();
        result.message = e.what();
        if (e.response())
            result.response = *e.response();
    }
    result.elapsedMs = elapsedMs(started);
    co_return result;
}

// The certificates are static and shared by the suite, while the server and the hit counter belong
// to the fixture object, which GoogleTest builds anew for each test, so no count carries over.
class HttpClientTest : public testing::Test {
  protected:
    // Makes three sets of certificates in one folder. The first serves the fixture's server, and
    // its CA file is the only one registered as additionally trusted. The second has the prefix
    // "stranger", and the third names a different host and no IP address; both are there to be
    // refused.
    static void SetUpTestSuite() {
        certificates_ = new test::TempDir;
        trusted_ = test::makeTestCertificates(certificates_->path());
        test::CertificateRequest strangerRequest;
        strangerRequest.prefix = "stranger";
        stranger_ = test::makeTestCertificates(certificates_->path(), strangerRequest);
        test::CertificateRequest otherNameRequest;
        otherNameRequest.prefix = "othername";
        otherNameRequest.dnsNames = {"elsewhere.test"};
        otherNameRequest.ipAddresses = {};
        otherName_ = test::makeTestCertificates(certificates_->path(), otherNameRequest);
        setTestExtraCaFile(trusted_.caCertificate);
        test::ensureCoreApplication();
    }
    static void TearDownTestSuite() {
        // The extra CA file is a setting outside the fixture, so it is taken back before the
        // folder that holds the file is deleted.
        setTestExtraCaFile(std::nullopt);
        delete certificates_;
    }

    void SetUp() override {
        server_ =
            std::make_unique<lab::HttpServerRunner>(trusted_.serverCertificate, trusted_.serverKey);
        auto& s = server_->server();
        s.Get("/echo-agent", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("User-Agent"), "text/plain");
        });
        // Waits for the number of milliseconds in the ms parameter before it answers. from_chars
        // leaves ms untouched when it finds no number, so a missing parameter means no wait.
        s.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            int ms = 0;
            std::string text = req.get_param_value("ms");
            std::from_chars(text.data(), text.data() + text.size(), ms);
            server_->pause(std::chrono::milliseconds(ms));
            res.set_content("late", "text/plain");
        });
        // Answers with what arrived as method|X-Trace|Content-Type|body. An absent header leaves
        // its place empty, so a GET with the trace "own" comes back as "GET|own||".
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + "|" + req.get_header_value("X-Trace") + "|" +
                                req.get_header_value("Content-Type") + "|" + req.body,
                            "text/plain");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Delete("/echo", echo);
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/target", 302);
        });
        s.Get("/target", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("target", "text/plain");
        });
        // Sends the very header in which the client would otherwise put its measured time.
        s.Get("/with-duration", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("requestDuration", "7");
            res.set_content("ok", "text/plain");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(bigBody(), "application/octet-stream");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such file", "text/plain");
        });
        s.Post("/login", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.status = 401;
            res.set_content("denied", "text/plain");
        });
        s.Get("/count", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_content("counted", "text/plain");
        });
        server_->start();
    }

    // 3 MiB and 17 bytes, 3145745 in all, so the last piece is an odd one for buffers with a power
    // of two as their size. The letters run a, h, o, v, c and so on in steps of 7, which makes
    // lost or shifted bytes show up in a comparison.
    static std::string bigBody() {
        std::string body(3 * 1024 * 1024 + 17, '\0');
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>('a' + (i * 7) % 26);
        return body;
    }

    HttpRequest request(const std::string& path) const {
        HttpRequest r;
        r.url = server_->url(path);
        return r;
    }

    static test::TempDir* certificates_;
    static test::CertificateFiles trusted_, stranger_, otherName_;
    std::unique_ptr<lab::HttpServerRunner> server_;
    // Counts calls of /login and /count. It is atomic because the handlers run on the server's
    // threads while the test reads it on its own.
    std::atomic<int> hits_{0};
};

test::TempDir* HttpClientTest::certificates_ = nullptr;
test::CertificateFiles HttpClientTest::trusted_, HttpClientTest::stranger_,
    HttpClientTest::otherName_;

TEST_F(HttpClientTest, SharedClientHasItsTimeOutsAndStages) {
    HttpClient client = configureHttpClient();
    EXPECT_EQ(client.options().connectTimeout, 5000ms);
    EXPECT_EQ(client.options().receiveTimeout, 3000ms);
    EXPECT_FALSE(client.options().sendTimeout.has_value());
    // The cast is not null only if the outermost transport is a ClientAdapter, the stage that
    // measures the request duration in the last transport test.
    EXPECT_NE(dynamic_cast<ClientAdapter*>(client.transport().get()), nullptr);
}

TEST_F(HttpClientTest, EnvironmentTextsAndUserAgent) {
    EnvironmentTexts windows =
        EnvironmentConf::build("windows", "\"Windows 10 Pro\" 10.0 (Build 19045)");
    EXPECT_EQ(windows.engineVersion, "windows/v1.0.78 build 178 ab5e871");
    EXPECT_EQ(windows.userAgent,
              "windows/v1.0.78 build 178 ab5e871 (desktop_app; quorel_tavri2_tavri-app; "
              "\"Windows 10 Pro\" 10.0 (Build 19045))");
    // A version text never breaks the header it goes into.
    EXPECT_EQ(EnvironmentConf::build("linux", "Linux 6.1\r\nX: y").agentEnvironmentVersion,
              "Linux 6.1  X: y");
    // The check holds only while the variable is unset, since a value there may give the
    // environment another name.
    if (!std::getenv(EnvironmentConf::environmentNameVariable)) {
        EXPECT_EQ(EnvironmentConf::agentEnvironmentName(),
                  EnvironmentConf::platformEnvironmentName());
    }
    EXPECT_EQ(EnvironmentConf::engineVersion(),
              EnvironmentConf::agentEnvironmentName() + "/v1.0.78 build 178 ab5e871");

    HttpClient client = configureHttpClient();
    const std::string agent = EnvironmentConf::userAgent();
    // The request's own agent goes in front of the client's, separated by a space. A blank one
    // counts as none. " Probe/2 " arrives without its leading space but keeps the trailing one,
    // which together with the separator makes two.
    struct Case {
        std::optional<std::string> own;
        std::string sent;
    } cases[] = {{std::nullopt, agent},
                 {"X", "X " + agent},
                 {"  ", agent},
                 {" Probe/2 ", "Probe/2  " + agent}};
    for (const auto& c : cases) {
        HttpRequest r = request("/echo-agent");
        if (c.own)
            r.headers.set("User-Agent", *c.own);
        HttpResponse response = test::runTask(client.fetch(r));
        EXPECT_EQ(response.body, c.sent) << c.own.value_or("(none)");
    }
}

TEST_F(HttpClientTest, TwoSecondCancelOwnTokenAndReceiveTimeOutRunTogetherWithoutBlockingTheLoop) {
    HttpClient client = configureHttpClient();
    // Six seconds of silence end a request here (the default of 3 s is checked above), so that
    // the 2 s cancel and the time-out, timed on different threads, lie far apart.
    client.options().receiveTimeout = 6s;
    HttpRequest noToken = request("/slow?ms=2600");
    HttpRequest ownToken = request("/slow?ms=2300");
    ownToken.cancelToken = CancelToken::create();
    HttpRequest silent = request("/slow?ms=12000");
    silent.cancelToken = CancelToken::create();

    const test::LoopWatch watch;
    auto started = Clock::now();
    // The three tasks are running already when they are passed in, so awaiting them in turn does
    // not put them in a row; it only collects the results in a fixed order.
    auto all = [](QCoro::Task<Result> a, QCoro::Task<Result> b,
                  QCoro::Task<Result> c) -> QCoro::Task<std::vector<Result>> {
        std::vector<Result> results;
        results.push_back(co_await a);
        results.push_back(co_await b);
        results.push_back(co_await c);
        co_return results;
    };
    std::vector<Result> results =
        test::runTask(all(capture(client.fetch(noToken)), capture(client.fetch(ownToken)),
                          capture(client.fetch(silent))));
    int64_t total = elapsedMs(started);

    // No token: cancelled at 2 s although the receive time-out has not passed (had the cancel
    // not come, the reply at 2.6 s would have).
    EXPECT_EQ(results[0].kind, HttpErrorKind::cancelled) << results[0].message;
    // The lower bound shows that the cancel did not come early; the 50 ms below 2 s absorb
    // differences between timers.
    EXPECT_GE(results[0].elapsedMs, 1950);
    EXPECT_LT(results[0].elapsedMs, 4000);
    // Its own token: no 2 s cancel; the duration covers the server's delay.
    ASSERT_TRUE(results[1].response) << results[1].message;
    EXPECT_EQ(results[1].response->status, 200);
    ASSERT_TRUE(results[1].response->requestDuration());
    // One millisecond less than the server's wait, as client and server each round on their own.
    // The bound below allows the same in the other direction.
    EXPECT_GE(*results[1].response->requestDuration(), 2299);
    EXPECT_LE(*results[1].response->requestDuration(), results[1].elapsedMs + 1);
    // Silence for the time-out after the request went out.
    EXPECT_EQ(results[2].kind, HttpErrorKind::receiveTimeout) << results[2].message;
    EXPECT_GE(results[2].elapsedMs, 5950);
    EXPECT_LT(results[2].elapsedMs, 9000);
    // They ran side by side (one after the other they take over 10 s), and the loop kept
    // turning meanwhile: a blocking fetch would hold it for 2 s and more.
    EXPECT_LT(total, 9500);
    EXPECT_LT(watch.longestGap(), 1000ms);
}

TEST_F(HttpClientTest, ConnectTimeOutAgainstAListenerWithAFullBacklog) {
    LoopbackSocket listener;
    // A backlog of 0 still lets a few connections queue, so the fillers below have to use up that
    // room first.
    ASSERT_EQ(listen(listener.fd, 0), 0);
    // Nobody accepts: once the queue is full the kernel drops further SYNs.
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so that connect returns at once even for the filler whose handshake never
        // completes.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(s, reinterpret_cast<sockaddr*>(&listener.address), sizeof listener.address);
        fillers.push_back(s);
    }
    // Gives the kernel time to finish the fillers' handshakes; a request sent earlier might still
    // find room in the queue.
    std::this_thread::sleep_for(50ms);

    HttpClient client = configureHttpClient();
    client.options().connectTimeout = 400ms;
    HttpRequest r;
    r.url = listener.url;
    // A token of its own keeps the 2 s cancel away, so the connect limit is what ends this
    // request.
    r.cancelToken = CancelToken::create();
    Result result = test::runTask(capture(client.fetch(r)));
    EXPECT_EQ(result.kind, HttpErrorKind::connectTimeout) << result.message;
    EXPECT_GE(result.elapsedMs, 350);
    EXPECT_LT(result.elapsedMs, 2500);  // the default limit is 5 s

    for (int s : fillers)
        close(s);
}

TEST_F(HttpClientTest, RequestsCarryTheirMethodHeadersAndBody) {
    HttpClient client = configureHttpClient();
    client.options().headers.set("X-Trace", "from-options");
    // echoed is the complete answer of the /echo route. The POST without a body shows that no
    // content type is made up when the request gave none.
    struct Case {
        std::string method;
        std::string body;
        std::optional<std::string> trace;
        std::optional<std::string> contentType;
        std::string echoed;
    } cases[] = {
        {"GET", "", std::nullopt, std::nullopt, "GET|from-options||"},
        {"GET", "", "own", std::nullopt, "GET|own||"},
        {"POST", "version=1&ipvn=4", std::nullopt, "application/x-www-form-urlencoded",
         "POST|from-options|application/x-www-form-urlencoded|version=1&ipvn=4"},
        {"POST", "", std::nullopt, std::nullopt, "POST|from-options||"},
        {"PUT", "{\"a\":1}", std::nullopt, "application/json",
         "PUT|from-options|application/json|{\"a\":1}"},
        {"DELETE", "", std::nullopt, std::nullopt, "DELETE|from-options||"},
    };
    for (const auto& c : cases) {
        HttpRequest r = request("/echo");
        r.method = c.method;
        r.body = c.body;
        // The client's own header is spelled X-Trace. Header names are compared without regard to
        // case, so this value must replace it and not stand beside it.
        if (c.trace)
            r.headers.set("x-trace", *c.trace);
        if (c.contentType)
            r.headers.set("Content-Type", *c.contentType);
        Result result = test::runTask(capture(client.fetch(r)));
        ASSERT_TRUE(result.response) << c.method << ": " << result.message;
        EXPECT_EQ(result.response->body, c.echoed);
    }
    // httplib answers HEAD with the GET handler and leaves out the body, so no separate route is
    // needed.
    HttpResponse head = test::runTask(client.head(server_->url("/echo")));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

TEST_F(HttpClientTest, BadRequestsFailClearlyWithoutReachingTheNetwork) {
    HttpClient client = configureHttpClient();
    struct Case {
        std::string url;
        std::pair<std::string, std::string> header;
        std::string mentions;
    } cases[] = {
        {server_->url("/count"), {"X-Evil", "a\r\nInjected: yes"}, "invalid header"},
        {server_->url("/count"), {"Bad:Name", "x"}, "invalid header"},
        {"ftp://127.0.0.1/file", {"X-Ok", "1"}, "ftp://127.0.0.1/file"},
        {"https://[::1/", {"X-Ok", "1"}, "https://[::1/"},
        {"", {"X-Ok", "1"}, "GET "},
    };
    // Two cases have a header that cannot be sent, the other three an address that cannot be used:
    // a foreign scheme, an unclosed bracket and an empty text. The message must name the culprit.
    // With an empty address only the method and a space are left of it, hence "GET ".
    for (const auto& c : cases) {
        HttpRequest r;
        r.url = c.url;
        r.headers.set(c.header.first, c.header.second);
        Result result = test::runTask(capture(client.fetch(r)));
        EXPECT_EQ(result.kind, HttpErrorKind::unknown) << c.url << ": " << result.message;
        EXPECT_NE(result.message.find(c.mentions), std::string::npos) << result.message;
    }
    // The two header cases point to a route that counts its calls, so 0 shows that the client
    // refused them before sending.
    EXPECT_EQ(hits_.load(), 0);
}

TEST_F(HttpClientTest, RedirectsFollowedOnlyWhenAsked) {
    HttpClient client = configureHttpClient();
    // Covers a redirect that is followed, one that is not, and one that is not but whose status
    // the caller accepts. A 302 left as it is counts as a bad response until validateStatus says
    // otherwise.
    struct Case {
        bool follow;
        bool acceptRedirect;
        std::optional<HttpErrorKind> kind;
        int status;
        std::string body;
    } cases[] = {
        {true, false, std::nullopt, 200, "target"},
        {false, false, HttpErrorKind::badResponse, 302, ""},
        {false, true, std::nullopt, 302, ""},
    };
    for (const auto& c : cases) {
        HttpRequest r = request("/redirect");
        r.followRedirects = c.follow;
        if (c.acceptRedirect)
            r.validateStatus = [](int status) { return status < 400; };
        Result result = test::runTask(capture(client.fetch(r)));
        SCOPED_TRACE(c.follow ? "follow" : "no follow");
        EXPECT_EQ(result.kind, c.kind) << result.message;
        // Present in the failing case too, because a bad response carries the server's answer
        // along.
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->status, c.status);
        EXPECT_EQ(result.response->body, c.body);
        if (c.status == 302) {
            EXPECT_EQ(result.response->headers.get("location"), "/target");
        }
        if (c.follow) {
            // The response reports the address it finally came from, not the one that was asked
            // for.
            EXPECT_EQ(result.response->url, server_->url("/target"));
        }
    }
}

TEST_F(HttpClientTest, MeasuredDurationGoesToExtraValuesAndToTheHeaderUnlessTheServerSentOne) {
    HttpClient client = configureHttpClient();
    HttpResponse plain = test::runTask(client.fetch(request("/slow?ms=120")));
    ASSERT_TRUE(plain.requestDuration());
    EXPECT_GE(*plain.requestDuration(), 120);
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *plain.requestDuration());
    // values lists each occurrence of the header, so this also proves that it is there exactly
    // once, with the same digits as the extra value.
    EXPECT_EQ(plain.headers.values("requestDuration"),
              std::vector<std::string>{std::string(digits, end)});
    EXPECT_EQ(plain.extra.size(), 1u);

    HttpResponse own = test::runTask(client.fetch(request("/with-duration")));
    // The server's 7 stays as it is and nothing is added to it; the measured time is then found
    // only among the extra values.
    EXPECT_EQ(own.headers.values("requestDuration"), std::vector<std::string>{"7"});
    ASSERT_TRUE(own.requestDuration());
    EXPECT_GE(*own.requestDuration(), 0);
}

TEST_F(HttpClientTest, UntrustedOrMisnamedCertificateFails) {
    // Each set gets a server of its own on the same host, so the certificate is the only
    // difference from the requests that succeed.
    for (const auto* certificates : {&stranger_, &otherName_}) {
        lab::HttpServerRunner other(certificates->serverCertificate, certificates->serverKey);
        other.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("x", "text/plain");
        });
        other.start();
        HttpClient client = configureHttpClient();
        Result result = test::runTask(capture(client.get(other.url("/"))));
        EXPECT_EQ(result.kind, HttpErrorKind::badCertificate) << result.message;
        // The handshake fails before HTTP begins, so there is no answer to carry.
        EXPECT_FALSE(result.response);
    }
}

TEST_F(HttpClientTest, DownloadWritesTheFileAndReportsProgressOnTheCallersThread) {
    test::TempDir dir;
    HttpClient client;
    std::vector<std::pair<int64_t, int64_t>> progress;
    bool onCallerThread = true;
    QThread* caller = QThread::currentThread();
    auto token = CancelToken::create();
    HttpResponse response = test::runTask(client.download(
        server_->url("/big"), dir / "update.bin",
        [&](int64_t received, int64_t total) {
            progress.emplace_back(received, total);
            // Once false, it stays false, so a single report on another thread is enough to fail
            // the test.
            onCallerThread = onCallerThread && QThread::currentThread() == caller;
        },
        token));
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    std::ifstream file(dir / "update.bin", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 3 MB.
    EXPECT_TRUE(content.str() == bigBody());
    EXPECT_FALSE(std::filesystem::exists(dir / "update.bin.part"));
    ASSERT_FALSE(progress.empty());
    auto size = static_cast<int64_t>(bigBody().size());
    // The last report must cover the whole file, with the received bytes equal to the announced
    // total.
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
    // Pairs are ordered by their first part, so this means that the received count never goes
    // back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(onCallerThread);

    // A refused download leaves no file behind and keeps the server's answer.
    Result missing =
        test::runTask(capture(client.download(server_->url("/missing"), dir / "missing.bin")));
    EXPECT_EQ(missing.kind, HttpErrorKind::badResponse);
    ASSERT_TRUE(missing.response);
    // The text of an error answer goes into the response body, although a success at this call
    // would have gone to the file.
    EXPECT_EQ(missing.response->body, "no such file");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.bin.part"));
}

TEST_F(HttpClientTest, ADownloadIsPrivateAndLeavesAPartFileItDidNotMakeAlone) {
    test::TempDir dir;
    // Someone else's file by the name a naive download would write to first.
    const auto foreign = dir / "update.bin.part";
    std::ofstream(foreign) << "not ours";
    HttpClient client;
    test::runTask(client.download(server_->url("/big"), dir / "update.bin"));
    EXPECT_EQ(
        std::filesystem::status(dir / "update.bin").permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // This time the target exists: a refused download must leave the earlier file whole, as the
    // size check at the end confirms.
    Result refused =
        test::runTask(capture(client.download(server_->url("/missing"), dir / "update.bin")));
    EXPECT_EQ(refused.kind, HttpErrorKind::badResponse);
    std::ifstream kept(foreign);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not ours");
    EXPECT_EQ(std::filesystem::file_size(dir / "update.bin"), bigBody().size());
}

TEST_F(HttpClientTest, HttpsOnlyRefusesPlainAddressesAndRedirectsOffHttps) {
    lab::HttpLabServer plain;
    plain.start();
    // The plain server redirects to itself, so following it would leave a trace in its request
    // list.
    plain.setRedirect("/to-plain", plain.url("/landed"));
    lab::HttpLabServer secure(
        {"127.0.0.1", 0, trusted_.serverCertificate.string(), trusted_.serverKey.string()});
    secure.start();
    secure.setRedirect("/to-plain", plain.url("/landed"));
    secure.setRedirect("/to-secure", secure.url("/landed"));
    HttpClient client = configureHttpClient();
    // The first two addresses are plain from the start. The third begins with https and leaves it
    // through the redirect, so the rule has to be applied again at each hop.
    struct Case {
        std::string url;
        bool refused;
    } cases[] = {
        {plain.url("/landed"), true},
        {plain.url("/to-plain"), true},
        {secure.url("/to-plain"), true},
        {secure.url("/to-secure"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest r;
        r.url = c.url;
        r.httpsOnly = true;
        Result result = test::runTask(capture(client.fetch(r)));
        // Only whether the request failed is compared, not the kind; the message must name https
        // as the reason.
        EXPECT_EQ(result.kind.has_value(), c.refused) << result.message;
        if (c.refused) {
            EXPECT_NE(result.message.find("https"), std::string::npos) << result.message;
        }
    }
    // Nothing reached the plain server: the refusals came before any connection there.
    EXPECT_TRUE(plain.requests().empty());
    // Exactly one arrival, from the case that stays on https: the redirect as such is allowed.
    EXPECT_EQ(secure.countOf("GET", "/landed"), 1u);
}

TEST_F(HttpClientTest, CancelTokensEndRequestsWithTheirReason) {
    HttpClient client = configureHttpClient();
    HttpRequest slow = request("/slow?ms=3000");
    slow.cancelToken = CancelToken::create();
    // The timer fires from the event loop that runTask turns, so the cancel comes while the
    // request is waiting. The lambda holds the token itself, which keeps it alive until then.
    QTimer::singleShot(
        150, [token = slow.cancelToken] { token->cancel("Pre Teste - Latency Test Timeout"); });
    Result result = test::runTask(capture(client.fetch(slow)));
    EXPECT_EQ(result.kind, HttpErrorKind::cancelled);
    EXPECT_NE(result.message.find("Pre Teste - Latency Test Timeout"), std::string::npos)
        << result.message;
    // Before the 3 s receive time-out, which would have ended it with its own kind.
    EXPECT_LT(result.elapsedMs, 2500);

    // Cancelled before it starts: nothing reaches the server.
    HttpRequest early = request("/count");
    early.cancelToken = CancelToken::create();
    // Cancelled without a reason, and before fetch has seen the request.
    early.cancelToken->cancel();
    EXPECT_EQ(test::runTask(capture(client.fetch(early))).kind, HttpErrorKind::cancelled);
    EXPECT_EQ(hits_.load(), 0);
}

TEST_F(HttpClientTest, BlockingUseFromAWorkerThread) {
    // A port that nobody listens on.
    LoopbackSocket probe;
    probe.close();
    std::string closedUrl = probe.url;

    HttpClient client = configureHttpClient();
    std::optional<HttpResponse> response;
    std::optional<HttpErrorKind> refused;
    // The variables are written on the worker and read after the join, which orders the accesses
    // without a lock. The request to the closed port must throw inside the worker, so it is caught
    // there: an exception that leaves a thread ends the program.
    std::thread worker([&] {
        response = client.fetchBlocking(request("/count"));
        HttpRequest r;
        r.url = closedUrl;
        try {
            client.fetchBlocking(r);
        } catch (const HttpError& e) {
            refused = e.kind();
        }
    });
    worker.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "counted");
    EXPECT_TRUE(response->requestDuration());
    EXPECT_EQ(refused, HttpErrorKind::connectionError);

    // Its cancel token, cancelled from another thread, ends the wait at once.
    HttpRequest slow = request("/slow?ms=3000");
    slow.cancelToken = CancelToken::create();
    std::thread canceller([token = slow.cancelToken] {
        std::this_thread::sleep_for(100ms);
        token->cancel("worker stopped");
    });
    // This call blocks the test's own thread, so the cancel has to come from a second one; a timer
    // of the event loop would not fire meanwhile.
    const auto started = Clock::now();
    std::optional<HttpErrorKind> cancelled;
    try {
        client.fetchBlocking(slow);
    } catch (const HttpError& e) {
        cancelled = e.kind();
    }
    canceller.join();
    EXPECT_EQ(cancelled, HttpErrorKind::cancelled);
    EXPECT_LT(elapsedMs(started), 2500);  // the 3 s receive time-out would end it otherwise
}

TEST_F(HttpClientTest, ABodyPastItsCapFailsWithItsOwnKind) {
    test::TempDir dir;
    HttpClient client;
    const std::size_t size = bigBody().size();
    // The cap is inclusive: a body of exactly that size passes, and with a cap one byte smaller it
    // fails.
    struct Case {
        std::size_t cap;
        bool toFile;
        std::optional<HttpErrorKind> kind;
    } cases[] = {
        {size, false, std::nullopt},
        {size - 1, false, HttpErrorKind::bodyTooLarge},
        // A download goes to its file, not to memory.
        {1, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap);
        HttpRequest r = request("/big");
        r.maxBodyBytes = c.cap;
        if (c.toFile)
            r.downloadPath = dir / "big.bin";
        Result result = test::runTask(capture(client.fetch(r)));
        EXPECT_EQ(result.kind, c.kind) << result.message;
        if (!c.kind && !c.toFile) {
            ASSERT_TRUE(result.response);
            EXPECT_EQ(result.response->body.size(), size);
        }
    }
    // The file is complete although that request had a cap of 1 byte.
    EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), size);
}

TEST_F(HttpClientTest, AnEndlessBodyEndsAtTheDefaultCapWithoutGrowingFarPastIt) {
    lab::HttpLabServer lab;
    lab.setEndlessBody("/endless");
    lab.start();
    HttpClient client = configureHttpClient();
    HttpRequest r;
    r.url = lab.url("/endless");
    // A token of its own: no 2 s cancel, only the cap can end this request.
    r.cancelToken = CancelToken::create();
    const auto cap = static_cast<int64_t>(r.maxBodyBytes);
    EXPECT_EQ(cap, 16 * 1024 * 1024);
    // Should the cap not hold, the test still ends long before memory runs out.
    std::atomic<int64_t> received{0};
    // Called while the body arrives; the atomic allows this to happen on a thread other than the
    // test's. The largest count is kept, and past 64 MiB, four times the cap, the request is
    // cancelled, which would show up as a different kind below.
    r.onReceiveProgress = [&received, cap, token = r.cancelToken](int64_t got, int64_t) {
        received = std::max(received.load(), got);
        if (got > 4 * cap)
            token->cancel("the cap did not hold");
    };
    // Must come before the request: the peak read afterwards then covers only what happened from
    // here on.
    const bool peakKnown = resetPeakResident();
    const int64_t residentBefore = memoryFigure("VmRSS");

    std::optional<HttpErrorKind> kind;
    std::string message;
    try {
        client.fetchBlocking(r);
    } catch (const HttpError& e) {
        kind = e.kind();
        message = e.what();
    }
    const int64_t peak = memoryFigure("VmHWM");
    EXPECT_EQ(kind, HttpErrorKind::bodyTooLarge) << message;
    // 16 MiB written out in bytes, so the message names the cap that was applied.
    EXPECT_NE(message.find("larger than 16777216 bytes"), std::string::npos) << message;
    EXPECT_EQ(httpErrorKindName(HttpErrorKind::bodyTooLarge), "bodyTooLarge");

    // The client left, so the body ends: the server sent the cap and what the
    // socket buffers took, not a byte more.
    test::pollUntil([&] { return lab.endlessBodiesOpen() == 0; }, 5s);
    EXPECT_EQ(lab.endlessBodiesOpen(), 0);
    // The server must have sent more than the cap for the client to notice the excess; the bound
    // below leaves 32 MiB for what was on its way when the client left.
    EXPECT_GT(lab.endlessBytesSent(), cap);
    EXPECT_LT(lab.endlessBytesSent(), 3 * cap);
    // The piece that crosses the cap may still be reported, and 64 KiB are allowed for it.
    EXPECT_LE(received.load(), cap + 64 * 1024);
    // The body in memory, while it grew, never took much more than twice the cap.
    // A sanitizer's shadow memory makes resident memory say nothing.
    if (peakKnown && residentBefore > 0 && !test::kSanitized) {
        EXPECT_LT(peak - residentBefore, 3 * cap)
            << "VmHWM " << peak << ", VmRSS before " << residentBefore;
    }
}

TEST_F(HttpClientTest, ARedirectToAnotherPortLeavesTheTokenBehind) {
    // What every token-bearing request of the shared client does: the agent
    // token of a monitor or registry request stays with the server it was for.
    lab::HttpLabServer first, second;
    second.start();
    first.start();
    first.setRedirect("/elsewhere", second.url("/landed"));
    first.setRedirect("/here", first.url("/landed"));
    HttpClient client = configureHttpClient();
    // Both spellings name the same header, so the rule has to hold whatever case the caller wrote.
    for (const char* header : {"Authorization", "authorization"}) {
        for (const char* path : {"/elsewhere", "/here"}) {
            SCOPED_TRACE(std::string(header) + " " + path);
            HttpRequest r;
            r.url = first.url(path);
            r.headers.set(header, "Bearer agent-secret");
            Result result = test::runTask(capture(client.fetch(r)));
            ASSERT_TRUE(result.response) << result.message;
            EXPECT_EQ(result.response->status, 200);
        }
    }
    // Lists what each request to this path carried in its authorization field, with an empty text
    // for a request without one, so that arrivals without a token are counted as well.
    auto authorizations = [](const lab::HttpLabServer& server, const std::string& path) {
        std::vector<std::string> out;
        for (const auto& request : server.requests()) {
            if (request.path == path)
                out.push_back(request.authorization);
        }
        return out;
    };
    const std::vector<std::string> twice(2, "Bearer agent-secret");
    EXPECT_EQ(authorizations(first, "/elsewhere"), twice);
    // Two empty texts and not an empty list: both redirects were followed, and both arrived
    // without the header.
    EXPECT_EQ(authorizations(second, "/landed"), std::vector<std::string>(2, ""));
    // Same host and port: the redirect is followed with the token, as given.
    EXPECT_EQ(authorizations(first, "/here"), twice);
    EXPECT_EQ(authorizations(first, "/landed"), twice);
}

// Answers every request at once from memory, after moving a fake clock on.
class FakeTransport final : public HttpTransport {
  public:
    // Without a clock, start only records the request and answers.
    explicit FakeTransport(FakeClock* clock = nullptr) : clock_(clock) {}
    // Calls onDone before it returns, so the client has to cope with an outcome that arrives while
    // it is still starting the request.
    void start(HttpRequest request, HttpTransportHandler handler) override {
        seen.push_back(request);
        if (clock_) {
            // This step is the whole duration of the request as far as the clock is concerned, so
            // a test can expect exactly 42.
            clock_->advanceMillis(42);
            clock_->setEpochMicros(0);  // a wall-clock step must not matter
        }
        HttpResponse response;
        response.status = 204;
        handler.onDone(HttpOutcome{response, nullptr});
    }
    std::vector<HttpRequest> seen;

  private:
    FakeClock* clock_;
};

// Answers from a thread of its own, then misbehaves: progress after the
// outcome, and a second outcome.
class LateTransport final : public HttpTransport {
  public:
    // Joins first, because destroying a thread that is still joinable ends the program.
    ~LateTransport() override { join(); }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }
    void start(HttpRequest request, HttpTransportHandler handler) override {
        // The thread owns the request and the handler, so both stay valid however late it uses
        // them.
        thread_ = std::thread([request = std::move(request), handler = std::move(handler)] {
            // Called without a test for presence, so a request given to this transport needs a
            // progress callback.
            request.onReceiveProgress(1, 2);
            HttpResponse first;
            first.status = 200;
            first.body = "first";
            handler.onDone(HttpOutcome{first, nullptr});
            request.onReceiveProgress(2, 2);
            HttpResponse second;
            second.status = 200;
            second.body = "second";
            handler.onDone(HttpOutcome{second, nullptr});
        });
    }

  private:
    std::thread thread_;
};

TEST_F(HttpClientTest, AnAwaitedRequestResumesOnceAndHearsNothingAfterwards) {
    auto transport = std::make_shared<LateTransport>();
    HttpClient client(HttpClientOptions{}, transport);
    std::vector<std::pair<int64_t, int64_t>> progress;
    bool onCallerThread = true;
    QThread* caller = QThread::currentThread();
    HttpRequest r;
    r.url = "https://service.test/";
    r.onReceiveProgress = [&](int64_t received, int64_t total) {
        progress.emplace_back(received, total);
        onCallerThread = onCallerThread && QThread::currentThread() == caller;
    };
    // Resumes with the first outcome. Whatever the transport reports from then on must reach
    // neither the result nor the callback.
    HttpResponse response = test::runTask(client.fetch(r));
    EXPECT_EQ(response.body, "first");
    transport->join();  // everything it had to say is posted now
    // Delivers what the other thread has posted; the second pass takes up events that the first
    // one caused. A late report would land in progress here.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Only the report from before the outcome. The one of 2 out of 2 came after it and must be
    // dropped.
    EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}}));
    EXPECT_TRUE(onCallerThread);
}

TEST_F(HttpClientTest, ReplaceableTransportSeesTheStagesAndDurationUsesTheMonotonicClock) {
    auto fake = std::make_shared<FakeTransport>();
    // The fake takes the place of the network, while the stages of the shared client stay around
    // it, so what it records is what would be sent.
    HttpClient client = configureHttpClient(fake);
    HttpResponse response =
        test::runTask(client.get("https://service.test/list", {{"Accept", "application/json"}}));
    ASSERT_EQ(fake->seen.size(), 1u);
    const HttpRequest& sent = fake->seen.front();
    EXPECT_EQ(sent.headers.get("user-agent"), EnvironmentConf::userAgent());
    EXPECT_EQ(sent.headers.get("accept"), "application/json");
    // The request had no token, yet the transport sees one: the client adds it, which is how it
    // can cancel such requests after 2 s.
    ASSERT_TRUE(sent.cancelToken);
    EXPECT_FALSE(sent.cancelToken->isCancelled());
    // The connect limit comes from the client's options and travels with the request.
    EXPECT_EQ(sent.connectTimeout, 5000ms);
    EXPECT_EQ(response.status, 204);
    EXPECT_TRUE(response.requestDuration());

    FakeClock clock;
    // The transport moves the same clock that the adapter reads, so no real time enters the
    // measurement.
    auto timed = std::make_shared<FakeTransport>(&clock);
    HttpClient timedClient(HttpClientOptions{}, std::make_shared<ClientAdapter>(timed, clock));
    HttpRequest r;
    r.url = "https://service.test/";
    HttpResponse measured = timedClient.fetchBlocking(r);
    // The fake set the wall clock back to 0 during the request; a duration taken from it would not
    // be 42.
    EXPECT_EQ(measured.requestDuration(), 42);
    EXPECT_EQ(measured.headers.get("requestDuration"), "42");
}

TEST_F(HttpClientTest, SecretsNeverReachTheLogOrTheErrorText) {
    test::LogCapture logs;
    // The finest level lets every record through, so a text that is logged only in detail is
    // searched too.
    Logger::get("HttpClient").setLevel(LogLevel::finest);
    HttpClient client = configureHttpClient();
    HttpRequest r = request("/login?token=query-secret");
    r.method = "POST";
    r.headers.set("Authorization", "Bearer header-secret");
    r.body = "password=body-secret";
    r.headers.set("content-type", "application/x-www-form-urlencoded");
    Result result = test::runTask(capture(client.fetch(r)));
    // Put back right after the request, because the logger belongs to the process and not to this
    // test.
    Logger::get("HttpClient").setLevel(std::nullopt);
    EXPECT_EQ(result.kind, HttpErrorKind::badResponse);
    EXPECT_EQ(hits_.load(), 1);
    // Without at least one record from the client, the search below could pass without having
    // looked at anything relevant.
    ASSERT_FALSE(logs.recordsOf("HttpClient").empty());
    // Goes through the records of all loggers and not just the client's, in the form in which they
    // are written out.
    for (const auto& record : logs.records()) {
        std::string text = formatLogRecord(record);
        for (const char* secret : {"query-secret", "header-secret", "body-secret"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
            EXPECT_EQ(result.message.find(secret), std::string::npos) << result.message;
        }
    }
}

// The port and the path stay, since they help to find the failing service. An address without a
// path gets none added, and a relative one is shortened in the same way: "/relative?x=1" becomes
// "/relative".
TEST(HttpUrl, RedactionDropsUserInfoQueryAndFragment) {
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://host.test/a/b?token=1#x", "https://host.test/a/b"},
        {"https://user:pw@host.test:8443/p", "https://host.test:8443/p"},
        {"http://host.test", "http://host.test"},
        {"/relative?x=1", "/relative"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactedUrl(c.url), c.shown);
}

}  // namespace
}  // namespace tavri

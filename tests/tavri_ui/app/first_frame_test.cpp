// What the window does before its first frame is on the screen: only what that frame shows. The
// update feed (asked for by the window and by the splash's prompt) is read once it is out.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QEvent>

#include "common_ui/state/theme_mode_holder.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/http_client.h"
#include "tavri_common/settings.h"
#include "tavri_core/preference_store.h"
#include "tavri_ui/app/app_lifecycle_service.h"
#include "tavri_ui/app/my_app.h"
#include "tavri_updater/tavri_updater.h"
#include "update_sign/update_sign.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Gives a fixed answer, so the window does not take its theme from the machine the test runs on.
class LightDesktop final : public SystemColorScheme {
  public:
    std::optional<Brightness> brightness() const override { return Brightness::light; }
};

// Raised by the window's first paint event.
class FirstPaint final : public QObject {
  public:
    // The window must already exist. Qt forgets the filter when this object is destroyed, so
    // nothing has to be removed by hand.
    explicit FirstPaint(QWidget* window) { window->installEventFilter(this); }
    bool seen() const { return seen_; }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            seen_ = true;
        // Returning false lets the event travel on. Returning true would swallow the paint, and
        // the window would stay blank.
        return false;
    }

  private:
    // Atomic because a request may start on another thread than the one that paints.
    std::atomic<bool> seen_{false};
};

// Every request the process starts, with whether the window had painted by then; each fails
// at once, so nothing leaves the machine.
class RecordingTransport final : public HttpTransport {
  public:
    struct Request {
        std::string url;
        bool afterFirstPaint = false;
    };

    // Takes the address of the fixture's pointer, not the pointer itself, because the transport is
    // made before there is any window to watch. Each request follows it afresh, and a null counts
    // as "not painted yet".
    explicit RecordingTransport(const FirstPaint* const* paint) : paint_(paint) {}

    void start(HttpRequest request, HttpTransportHandler handler) override {
        {
            std::lock_guard lock(mutex_);
            // Whether the window has painted is settled here, when the request starts. Asking
            // later, when the test reads the list, would find it painted in each case.
            requests_.push_back({request.url, *paint_ != nullptr && (*paint_)->seen()});
        }
        // Called after the lock is released: the handler may start another request at once, which
        // would lock the same mutex and hang.
        handler.onDone(HttpOutcome{std::nullopt, std::make_exception_ptr(HttpError(
                                                     HttpErrorKind::connectionError, "refused"))});
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    const FirstPaint* const* paint_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

class FirstFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        PreferenceStore::resetInstance(dir_ / "config" / "preferences.json");
        std::filesystem::create_directories(dir_ / "Documents");
        // Updates on, so that the feed is read; its server is never reached.
        const std::map<std::string, std::string> values{
            {"TAVRI_UPDATE_PUBLIC_KEY", update_sign::makeKeyPair().publicKeyBase64},
            {"TAVRI_DOWNLOAD_BASE_URL", "https://127.0.0.1:9"}};
        setTestSettingsSource(std::make_shared<SettingsSource>(
            programSettingsTable(),
            [values](const std::string& name) -> std::optional<std::string> {
                const auto found = values.find(name);
                return found != values.end() ? std::optional(found->second) : std::nullopt;
            }));
        // The given transport is ignored and the recording one is returned in its place. The
        // lambda holds this fixture's address, so TearDown must reset the override before the
        // fixture is destroyed.
        HttpOverrides::install([this](std::shared_ptr<HttpTransport>) { return transport_; });
    }
    void TearDown() override {
        HttpOverrides::reset();
        setTestSettingsSource(nullptr);
        PreferenceStore::resetInstance(dir_ / "closed.json");
    }

    test::TempDir dir_;
    const FirstPaint* paint_ = nullptr;
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>(&paint_);
    LightDesktop desktop_;
};

TEST_F(FirstFrameTest, TheUpdateFeedIsReadOnlyOnceTheWindowHasPainted) {
    test::LogCapture quiet;
    TavriUpdater updater;
    AppLifecycleSource lifecycleSource;
    AppLifecycleService lifecycle(&lifecycleSource, &updater);
    MyAppOptions options;
    options.database.databasePath = dir_ / "Documents" / "tavri_db.sqlite";
    options.desktopColorScheme = &desktop_;
    options.lifecycle = &lifecycle;
    options.updater = &updater;
    options.logicalDpi = 96;
    MyApp app(BuildFlavor::production, false, ThemeMode::light, std::move(options));
    // Attached after the root is built and before it is shown, so the first paint cannot be
    // missed. A request made inside MyApp's constructor finds paint_ still null and is recorded as
    // too early, which is the right verdict.
    const FirstPaint paint(&app);
    paint_ = &paint;
    app.resize(1280, 800);
    app.show();

    // Without this wait the loop below could run over an empty list and pass without having
    // checked anything.
    ASSERT_TRUE(test::waitUntil([&] { return !transport_->requests().empty(); }))
        << "the update feed was never asked for";
    // Leaves time for a second asker, so that its request is judged too.
    test::settle(100ms);
    for (const auto& request : transport_->requests())
        EXPECT_TRUE(request.afterFirstPaint)
            << request.url << " was asked for before the first frame";
    // The watcher is destroyed before the app, and a request made during the app's teardown would
    // otherwise follow a dangling pointer.
    paint_ = nullptr;
}

}  // namespace
}  // namespace tavri

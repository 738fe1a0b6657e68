// The update path as a desktop user meets it, in a real window on a virtual X server: the
// installed program starts in the local lab, whose feed offers a newer package made from the
// built one; the splash asks, the user clicks "ATUALIZAR", the update screen follows the
// download, the signature is checked and the package goes to the desktop's installer of Debian
// packages, the lab home's recording one. Each screen is photographed for a person to look at.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include "package_support.h"
#include "support/temp_dir.h"
#include "tavri_updater/package_signature.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::fileText;
using test::lineAfter;
using test::runTool;

// "1.0.78" → "1.0.79"
std::string raised(const std::string& version) {
    const auto dot = version.rfind('.');
    const std::string last = version.substr(dot + 1);
    return version.substr(0, dot + 1) + std::to_string(std::stoi(last) + 1);
}

bool sameColour(QRgb a, QRgb b, int tolerance = 24) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b)) <=
           tolerance;
}

// The centre of the dialog's last button ("ATUALIZAR", at the right of its bottom row), found
// in a picture of the window: the dialog is a card centred in the window, over the rest.
std::optional<QPoint> updateButtonIn(const QImage& image, const QRect& window) {
    const int cx = window.center().x();
    const QRgb outside = image.pixel(cx, window.bottom() - 1);
    int bottom = window.bottom() - 1;
    while (bottom > window.center().y() && sameColour(image.pixel(cx, bottom), outside))
        --bottom;
    if (bottom <= window.center().y())
        return std::nullopt;
    const QRgb card = image.pixel(cx, bottom - 3);
    int right = window.right() - 1;
    while (right > cx && !sameColour(image.pixel(right, bottom - 3), card))
        --right;
    // The text of the bottom row: the columns that hold pixels far from the card's colour.
    const int top = std::max(window.top(), bottom - 80);
    auto inked = [&](int x) {
        for (int y = top; y < bottom - 3; ++y) {
            if (!sameColour(image.pixel(x, y), card, 120))
                return true;
        }
        return false;
    };
    int textRight = right - 4;
    while (textRight > cx && !inked(textRight))
        --textRight;
    int textLeft = textRight;
    for (int gap = 0; textLeft > cx && gap < 14; --textLeft)
        gap = inked(textLeft) ? 0 : gap + 1;
    int textTop = bottom - 3;
    int textBottom = top;
    for (int y = top; y < bottom - 3; ++y) {
        for (int x = textLeft; x <= textRight; ++x) {
            if (!sameColour(image.pixel(x, y), card, 120)) {
                textTop = std::min(textTop, y);
                textBottom = std::max(textBottom, y);
            }
        }
    }
    if (textRight <= cx || textBottom < textTop)
        return std::nullopt;
    return QPoint((textLeft + textRight) / 2, (textTop + textBottom) / 2);
}

// Runs its command ($3...) on an X server of its own, which takes a display no other server
// has and says which on the pipe $2; the display's cookie goes into $1. The server reads every
// cookie of its file whatever display the file names, and the clients look theirs up by the
// display's number, known only once the server has chosen it.
constexpr const char* kOnVirtualScreen = R"(
set -u
auth=$1 displayfd=$2
shift 2
cookie=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
: >"$auth"
xauth -q -f "$auth" add :0 . "$cookie"
mkfifo "$displayfd"
Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -screen 0 1400x1000x24 3>"$displayfd" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT
read -r display <"$displayfd" || { echo "the X server did not start" >&2; exit 1; }
xauth -q -f "$auth" add ":$display" . "$cookie"
echo "virtual display $display" >&2
DISPLAY=":$display" XAUTHORITY="$auth" "$@" &
lab=$!
echo "lab pid $lab"
wait "$lab"
)";

class UpdatePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = test::packageTestsUnavailable(); !reason.empty())
            GTEST_SKIP() << reason;
        for (const char* tool : {"Xvfb", "xauth", "import", "xdotool", "xdg-open"}) {
            if (!test::installed(tool))
                GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh)";
        }
        const test::BuiltPackage built =
            test::buildPackage({"--no-lintian", "--output", folder.path().string()});
        ASSERT_EQ(built.script.code, 0) << built.script.out << built.script.err;
        package_ = built.file;
        const auto unpacked = runTool({"dpkg-deb", "-x", package_.string(), root.string()});
        ASSERT_EQ(unpacked.code, 0) << unpacked.err;
        const auto version = runTool({"dpkg-deb", "--field", package_.string(), "Version"});
        ASSERT_EQ(version.code, 0) << version.err;
        offered_ = raised(version.out.substr(0, version.out.find('\n')));
    }

    // The installed program in the lab offering the update, on a virtual X server; `drive` runs
    // beside it, from the lab's start to the program's end.
    test::ProcessResult runOffered(const std::vector<std::string>& labOptions,
                                   const std::function<void()>& drive) {
        std::vector<std::string> argv{"bash",
                                      "-c",
                                      kOnVirtualScreen,
                                      "lab",
                                      authority().string(),
                                      (folder / "displayfd").string(),
                                      TAVRI_LAB_PROGRAM,
                                      "--home",
                                      home.string(),
                                      "--offer-update",
                                      offered_,
                                      "--update-package",
                                      package_.string()};
        argv.insert(argv.end(), labOptions.begin(), labOptions.end());
        for (const char* part : {"--", "tavri"})
            argv.emplace_back(part);
        std::atomic<bool> started = false;
        std::thread driver;
        const test::ProcessResult result = test::runProcess(
            argv, "/",
            {{"PATH", test::pathWith(root / "usr/bin")},
             {"LD_LIBRARY_PATH", std::nullopt},
             {"QT_QPA_PLATFORM", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"XDG_CURRENT_DESKTOP", std::nullopt},
             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
             {"TAVRI_IMMEDIATE_MEASUREMENT", std::nullopt},
             {"TAVRI_AUTO_MEASURE", std::nullopt},
             {"TAVRI_DUMP_LOG", log().string()}},
            240s, [&](test::Stream stream, const std::string& line, int) {
                if (stream == test::Stream::out && line.starts_with("lab pid "))
                    labPid_ = std::stoi(line.substr(8));
                // Before the lab's lines, on the same stream.
                if (stream == test::Stream::err && line.starts_with("virtual display "))
                    display_ = line.substr(16);
                if (stream == test::Stream::err && line.find("lab home: ") != std::string::npos &&
                    !started.exchange(true))
                    driver = std::thread(drive);
                if (stream == test::Stream::err &&
                    line.find("update feed ready: ") != std::string::npos)
                    feedLine_ = line;
            });
        if (driver.joinable())
            driver.join();
        return result;
    }

    // Waits until the log has `text` (the program flushes each record), at most `limit`.
    bool logShows(const std::string& text, std::chrono::seconds limit = 60s) const {
        for (auto waited = 0ms; waited < limit; waited += 100ms) {
            if (fileText(log()).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits until `file` is there, at most `limit`; an error of the flow in the log ends the
    // wait at once.
    bool fileAppears(const fs::path& file, std::chrono::seconds limit = 60s) const {
        for (auto waited = 0ms; waited < limit; waited += 100ms) {
            if (fs::exists(file))
                return true;
            if (fileText(log()).find("Error code ") != std::string::npos)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The lab passes SIGTERM on to the program, which takes its orderly way out.
    void endTheRun() const {
        if (labPid_ > 0)
            ::kill(labPid_, SIGTERM);
    }

    std::vector<lab::EnvironmentChange> onDisplay() const {
        return {{"DISPLAY", ":" + display_}, {"XAUTHORITY", authority().string()}};
    }

    // A picture of the whole X screen, kept with the test's artefacts.
    // `runMayHaveEnded`: a picture taken as the program ends by itself, when the X server may
    // already be gone with the run; missing it is then no failure.
    QImage screenshot(const std::string& name, bool runMayHaveEnded = false) {
        fs::create_directories(artefacts());
        const fs::path file = artefacts() / (name + ".png");
        const auto shot = runTool({"import", "-window", "root", file.string()}, onDisplay(), 30s);
        if (shot.code != 0 && !runMayHaveEnded)
            failures_.push_back(name + ": import failed: " + shot.err);
        return QImage(QString::fromStdString(file.string()));
    }

    std::optional<QRect> windowGeometry() {
        const auto found = runTool({"xdotool", "search", "--onlyvisible", "--classname", "tavri",
                                    "getwindowgeometry", "--shell"},
                                   onDisplay(), 30s);
        const auto value = [&](const std::string& name) {
            return std::stoi("0" + lineAfter(found.out, name + "="));
        };
        if (found.code != 0 || value("WIDTH") == 0)
            return std::nullopt;
        return QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
    }

    // The update button, once two pictures in a row show it at one place (the dialog has
    // settled), photographed as `name`; none when that does not come within `limit`.
    std::optional<QPoint> settledUpdateButton(const std::string& name,
                                              std::chrono::seconds limit = 60s) {
        std::optional<QPoint> previous;
        for (const auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
            const QImage picture = screenshot(name);
            const auto window = windowGeometry();
            const auto button = window ? updateButtonIn(picture, *window) : std::nullopt;
            if (button && button == previous)
                return button;
            previous = button;
        }
        return std::nullopt;
    }

    // The prompt is up: photographed, then its update button clicked. The pictures' names start
    // with `shots`.
    void acceptThePrompt(const std::string& shots) {
        if (!logShows("Uma nova versão do TAVRI disponível!")) {
            failures_.push_back("the update prompt never showed");
            endTheRun();
            return;
        }
        const auto button = settledUpdateButton(shots + "-prompt");
        if (!button) {
            failures_.push_back("no window or no update button in the pictures of the prompt");
            endTheRun();
            return;
        }
        const auto clicked = runTool({"xdotool", "mousemove", std::to_string(button->x()),
                                      std::to_string(button->y()), "click", "1"},
                                     onDisplay(), 30s);
        if (clicked.code != 0)
            failures_.push_back("xdotool could not click: " + clicked.err);
        // About three seconds of paced download.
        std::this_thread::sleep_for(1200ms);
        screenshot(shots + "-download");
    }

    static fs::path artefacts() {
        return fs::path(TAVRI_BUILD_DIR) / "test-artefacts" / "package_test";
    }
    fs::path authority() const { return folder / "xauthority"; }
    fs::path log() const { return folder / "tavri.log"; }
    fs::path received() const { return home / "installer"; }

    test::TempDir folder;
    const fs::path root = folder / "root";
    const fs::path home = folder / "lab-home";
    fs::path package_;
    std::string offered_;
    std::atomic<int> labPid_ = 0;
    std::string feedLine_;
    // What the driver saw go wrong, reported once the run is over.
    std::vector<std::string> failures_;
    // The display the X server chose.
    std::string display_;
};

TEST_F(UpdatePathTest, TheAcceptedUpdateIsCheckedAndHandedToTheDesktopsInstaller) {
    const test::ProcessResult result = runOffered({}, [&] {
        acceptThePrompt("update-accepted");
        if (fileAppears(received() / "handed-over.txt")) {
            std::this_thread::sleep_for(300ms);
            // The program ends for the installer once it has handed the package over.
            screenshot("update-accepted-handed-over", true);
        } else {
            failures_.push_back("nothing was handed to the installer");
            endTheRun();
        }
    });
    for (const auto& failure : failures_)
        ADD_FAILURE() << failure;
    // "Instalação iniciada": the program ends, for the installer to replace it.
    EXPECT_EQ(result.code, 0) << result.out << result.err;

    const auto handedOver = test::linesOf(fileText(received() / "handed-over.txt"));
    ASSERT_EQ(handedOver.size(), 1u) << result.err;
    const fs::path copy = received() / fs::path(handedOver[0]).filename();
    const auto version = runTool({"dpkg-deb", "--field", copy.string(), "Version"});
    EXPECT_EQ(version.out, offered_ + "\n") << version.err;
    // The bytes the lab signed, by the key the program was given.
    const std::string key =
        lineAfter(feedLine_.substr(feedLine_.find("public key ")), "public key ");
    const auto publicKey = decodeUpdatePublicKey(key.substr(0, key.find(',')));
    ASSERT_TRUE(publicKey) << feedLine_;
    const std::string signature =
        lineAfter(feedLine_.substr(feedLine_.find("signature ")), "signature ");
    EXPECT_NO_THROW(
        verifyPackageSignature(copy, signature.substr(0, signature.find(')')), *publicKey))
        << feedLine_;
}

TEST_F(UpdatePathTest, APackageChangedAfterSigningEndsInErrorFiveAndIsNotHandedOver) {
    const test::ProcessResult result = runOffered({"--changed-update"}, [&] {
        acceptThePrompt("update-changed");
        if (logShows("Error code 5")) {
            std::this_thread::sleep_for(300ms);
            screenshot("update-changed-error-5");
        } else {
            failures_.push_back("no error 5 in the log");
        }
        // The program keeps running.
        endTheRun();
    });
    for (const auto& failure : failures_)
        ADD_FAILURE() << failure;
    EXPECT_EQ(result.code, 143) << result.out << result.err;
    EXPECT_NE(fileText(log()).find("Error code 5: Failed to download update for Linux"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(received() / "handed-over.txt"));
}

}  // namespace
}  // namespace tavri

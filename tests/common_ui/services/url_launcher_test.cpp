// The desktop launcher asks xdg-mime, as a child process, whether a scheme has a handler; a
// file address needs the file. Each case puts its own xdg-mime first on PATH.
#include "common_ui/services/url_launcher.h"

#include "support/gui_support.h"
#include "support/recording_url_launcher.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "tavri_ui_base/provided.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace tavri {
namespace {

// Runs the desktop launcher against small shell scripts named xdg-mime, so its answers do not
// depend on what the machine has installed. A case writes its script into a folder of its own,
// points PATH there for the length of one scope, and runs the canOpen coroutine to its end inside
// that scope. File addresses are tried with a real file and a missing one, and the last test looks
// the launcher up through the widget tree.
class ScopedPath {
  public:
    explicit ScopedPath(const std::string& value) {
        // Copied into a string because setenv may invalidate the pointer that getenv returned.
        if (const char* current = std::getenv("PATH"))
            previous_ = current;
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        if (previous_)
            setenv("PATH", previous_->c_str(), 1);
    }

  private:
    std::optional<std::string> previous_;
};

void writeTool(const std::filesystem::path& file, const std::string& body) {
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before anything runs it.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    // A newly written file has no execute permission, and without it the script could not be
    // started.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

TEST(DesktopUrlLauncher, AsksXdgMimeForTheSchemesHandler) {
    test::ensureGuiApplication();
    test::TempDir folder;
    struct Case {
        const char* name;
        const char* tool;  // the fake xdg-mime's body; null: no such tool
        const char* url;
        bool answer;
    };
    // The first two scripts name a handler only when their third argument is the expected type.
    // "tool fails" prints a name but exits with 3, and "no handler" exits with 0 but prints
    // nothing, so a yes needs both a good exit and some output. "no scheme" has a tool that would
    // accept anything, so its false must come from the address.
    const Case cases[] = {
        {"handler named", R"([ "$3" = x-scheme-handler/mailto ] && echo thunderbird.desktop)",
         "mailto:a%40b.org?&body=x", true},
        {"scheme lower-cased", R"([ "$3" = x-scheme-handler/https ] && echo browser.desktop)",
         "HTTPS://example.org/", true},
        {"no handler", "exit 0", "mailto:a%40b.org", false},
        {"tool fails", "echo x.desktop; exit 3", "mailto:a%40b.org", false},
        {"no tool", nullptr, "mailto:a%40b.org", false},
        {"no scheme", "echo x.desktop", "just-text", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bin = folder / c.name;
        std::filesystem::create_directories(bin);
        if (c.tool)
            writeTool(bin / "xdg-mime", c.tool);
        // PATH becomes this folder alone, which keeps a real xdg-mime out of the "no tool" case.
        // The scripts manage with shell built-ins and an absolute /bin/sh.
        ScopedPath path(bin.string());
        EXPECT_EQ(test::runTask(DesktopUrlLauncher::instance().canOpen(QUrl(c.url))), c.answer);
    }
}

TEST(DesktopUrlLauncher, AFileAddressNeedsTheFile) {
    test::ensureGuiApplication();
    test::TempDir folder;
    const auto file = folder / "report.png";
    std::ofstream(file) << "png";
    auto& launcher = DesktopUrlLauncher::instance();
    EXPECT_TRUE(test::runTask(launcher.canOpen(QUrl::fromLocalFile(QString::fromStdString(file)))));
    EXPECT_FALSE(test::runTask(
        launcher.canOpen(QUrl::fromLocalFile(QString::fromStdString(folder / "none.png")))));
}

TEST(UrlLauncher, TheProvidedOneWinsOverTheDesktops) {
    test::ensureGuiApplication();
    QWidget window;
    auto* page = new QWidget(&window);
    // As the root provides it.
    Provided<UrlLauncher>::provide(&window, &DesktopUrlLauncher::instance());
    EXPECT_EQ(&UrlLauncher::of(page), &DesktopUrlLauncher::instance());
    test::RecordingUrlLauncher recording;
    // Set on the page itself, this one is nearer than the window's and is found first.
    Provided<UrlLauncher>::provide(page, &recording);
    EXPECT_EQ(&UrlLauncher::of(page), &recording);
}

}  // namespace
}  // namespace tavri

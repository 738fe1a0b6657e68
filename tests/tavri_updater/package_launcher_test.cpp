// Whether the desktop can open a Debian package, asked of a stand-in for xdg-mime.
#include "tavri_updater/package_launcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/run_task.h"
#include "support/temp_dir.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

std::filesystem::path script(const test::TempDir& dir, const std::string& name,
                             const std::string& body) {
    const auto file = dir / name;
    // The temporary stream closes at the end of this statement. Linux refuses to run a file that
    // is still open for writing.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0700);
    return file;
}

TEST(LinuxPackageLauncher, AHandlerIsThereOnlyWhenTheQueryNamesOneInTime) {
    test::ensureCoreApplication();
    const test::TempDir dir;
    // The first script answers only if its arguments match exactly, so it checks the query too.
    // The third prints a handler but exits with 3, and the exit code decides.
    struct Case {
        const char* name;
        std::string body;
        bool canOpen;
    } cases[] = {
        {"names a handler",
         "[ \"$*\" = 'query default application/vnd.debian.binary-package' ] "
         "&& echo org.debian.apt.desktop",
         true},
        {"names none", "echo", false},
        {"fails", "echo org.debian.apt.desktop; exit 3", false},
        {"hangs", "exec sleep 10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinuxPackageLauncher launcher(300ms, script(dir, c.name, c.body).string());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(test::runTask(launcher.canOpen(dir / "TAVRI_1.deb")), c.canOpen);
        // 3 s lies between the launcher's limit of 300 ms and the script's sleep of 10 s, so the
        // hanging case passes only if the launcher gives up by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    LinuxPackageLauncher missing(300ms, (dir / "no-such-program").string());
    // A program that cannot be started means no handler; it is not an error for the caller.
    EXPECT_FALSE(test::runTask(missing.canOpen(dir / "TAVRI_1.deb")));
}

}  // namespace
}  // namespace tavri

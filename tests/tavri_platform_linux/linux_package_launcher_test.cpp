// Which application the desktop opens a Debian package with, asked of a stand-in for xdg-mime,
// and whether its desktop entry says it installs packages.
#include "tavri_platform_linux/linux_package_launcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/run_task.h"
#include "support/temp_dir.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using Installs = PackageHandler::Installs;

// Writes a shell script that plays the query program. The mode 0700 is needed because the launcher
// runs the file itself.
std::filesystem::path script(const test::TempDir& dir, const std::string& name,
                             const std::string& body) {
    const auto file = dir / name;
    // The stream must be closed before the script is started, since Linux refuses to execute a
    // file that is still open for writing. As a temporary it closes at the end of this statement.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0700);
    return file;
}

// Each case pairs a script's behaviour with the handler expected from it. The names show the order
// of choice: Name[pt_BR] wins over Name, Name[pt] serves when there is no pt_BR entry, and plain
// Name comes last. Without an entry the id less ".desktop" is the name, and whether it installs is
// unknown.
TEST(LinuxPackageLauncher, TheHandlerIsWhatTheQueryNamesInTimeAsItsEntryDescribesIt) {
    test::ensureCoreApplication();
    const test::TempDir dir;
    const auto applications = dir / "applications";
    std::filesystem::create_directory(applications);
    std::ofstream(applications / "org.gnome.Software.desktop")
        << "[Desktop Entry]\nName=Software\nName[pt_BR]=Programas\n"
           "Categories=GNOME;GTK;System;PackageManager;\n";
    // Only the entry's own group counts.
    std::ofstream(applications / "org.gnome.FileRoller.desktop")
        << "# an archive viewer\n[Desktop Entry]\nName = Archive Manager\n"
           "Name[pt]=Gestor de arquivos\nCategories=GTK;GNOME;Utility;Archiving;\n"
           "[Desktop Action install]\nCategories=PackageManager;\n";
    // An entry below a subfolder has the folders in its id, joined by "-".
    std::filesystem::create_directories(applications / "vendor" / "tools");
    // Its id is vendor-tools-installer.desktop: each folder below `applications` adds its name and
    // a dash.
    std::ofstream(applications / "vendor" / "tools" / "installer.desktop")
        << "[Desktop Entry]\nName=Vendor Installer\nCategories=System;PackageManager;\n";
    // The script answers only if its arguments, joined by spaces, are exactly this query.
    // Otherwise the test before && fails, nothing is printed and the case finds no handler.
    const auto named = [](const std::string& id) {
        return "[ \"$*\" = 'query default application/vnd.debian.binary-package' ] && echo " + id;
    };
    // An empty `handler` means that no application may be reported. That holds for an empty
    // answer, for a hanging query, and for a script that prints a valid id but exits with 3. The
    // case "a path" names a file that does exist, but an id with ".." must not be followed to it,
    // so it stays unknown.
    struct Case {
        const char* name;
        std::string body;
        std::optional<PackageHandler> handler;
    } cases[] = {
        {"an installer", named("org.gnome.Software.desktop"),
         PackageHandler{"org.gnome.Software.desktop", "Programas", Installs::yes}},
        {"an archive viewer", named("org.gnome.FileRoller.desktop"),
         PackageHandler{"org.gnome.FileRoller.desktop", "Gestor de arquivos", Installs::no}},
        {"an entry in subfolders", named("vendor-tools-installer.desktop"),
         PackageHandler{"vendor-tools-installer.desktop", "Vendor Installer", Installs::yes}},
        {"a dash that is no subfolder", named("vendor-tools-other.desktop"),
         PackageHandler{"vendor-tools-other.desktop", "vendor-tools-other", Installs::unknown}},
        {"no entry", named("ark.desktop"), PackageHandler{"ark.desktop", "ark", Installs::unknown}},
        {"a path", named("../applications/org.gnome.Software.desktop"),
         PackageHandler{"../applications/org.gnome.Software.desktop",
                        "../applications/org.gnome.Software", Installs::unknown}},
        {"names none", "echo", std::nullopt},
        {"fails", "echo org.gnome.Software.desktop; exit 3", std::nullopt},
        {"hangs", "exec sleep 10", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first search folder does not exist and must be passed over, so that the entries in
        // the second are still found.
        LinuxPackageLauncher launcher(300ms, script(dir, c.name, c.body).string(),
                                      {"query", "default", "application/vnd.debian.binary-package"},
                                      {dir / "elsewhere", applications});
        const auto started = std::chrono::steady_clock::now();
        // The package file is never created: the query carries only the package's type.
        EXPECT_EQ(test::runTask(launcher.handler(dir / "TAVRI_1.deb")), c.handler);
        // The hanging script would sleep for 10 s. Ending within 3 s shows that the 300 ms limit
        // cut it off, with room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    // A program that cannot be started gives no handler, just like a query that fails.
    LinuxPackageLauncher missing(300ms, (dir / "no-such-program").string());
    EXPECT_EQ(test::runTask(missing.handler(dir / "TAVRI_1.deb")), std::nullopt);
}

}  // namespace
}  // namespace tavri

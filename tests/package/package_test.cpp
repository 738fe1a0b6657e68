// The Debian package as a user gets it: tools/package.sh builds it, dpkg-deb unpacks it into a
// scratch root as the installer lays it out, and the installed program, started by its command
// on the PATH, measures inside the local lab with nothing of the build folder on its way.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_support.h"
#include "support/elf_hardening.h"
#include "support/temp_dir.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::fileText;
using test::installed;
using test::lineAfter;
using test::linesOf;
using test::runTool;

class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = test::packageTestsUnavailable(); !reason.empty())
            GTEST_SKIP() << reason;
    }

    test::TempDir folder;
    const fs::path root = folder / "root";
    const fs::path privateFolder = root / "usr/lib/tavri";
};

TEST_F(PackageTest, TheInstalledProgramFindsItsLibrariesAndMeasuresInTheLab) {
    const test::BuiltPackage built = test::buildPackage({});
    ASSERT_EQ(built.script.code, 0) << built.script.out << built.script.err;
    const fs::path package = built.file;
    ASSERT_EQ(package.parent_path(), fs::path(TAVRI_BUILD_DIR)) << built.script.out;
    EXPECT_TRUE(package.filename().string().starts_with("tavri_")) << package;
    EXPECT_EQ(package.extension(), ".deb");
    // Where lintian is installed the script ran it, and an error would have failed it.
    if (installed("lintian")) {
        EXPECT_NE(built.script.out.find("package.sh: lintian found no error"), std::string::npos)
            << built.script.out;
        // Nor a hardening tag, which lintian gives only as a warning or an information.
        if (TAVRI_HARDENED) {
            EXPECT_EQ(built.script.out.find("hardening-"), std::string::npos) << built.script.out;
        }
    }

    const test::ProcessResult fields = runTool(
        {"dpkg-deb", "--show", "--showformat=${Depends}\n${Recommends}\n", package.string()});
    ASSERT_EQ(fields.code, 0) << fields.err;
    const auto relations = linesOf(fields.out);
    ASSERT_EQ(relations.size(), 2u) << fields.out;
    // From the binaries, and what the program loads at run time.
    for (const char* dependency :
         {"libc6", "libqt6widgets6", "libcurl4", "libqt6positioning6-plugins", "fonts-inter",
          "xdg-utils", "iputils-ping"})
        EXPECT_NE(relations[0].find(dependency), std::string::npos) << dependency;
    EXPECT_NE(relations[1].find("libmpv2"), std::string::npos) << relations[1];

    const test::ProcessResult unpacked =
        runTool({"dpkg-deb", "-x", package.string(), root.string()});
    ASSERT_EQ(unpacked.code, 0) << unpacked.err;
    const fs::path command = root / "usr/bin/tavri";
    ASSERT_TRUE(fs::is_symlink(command));
    EXPECT_EQ(fs::read_symlink(command), "../lib/tavri/tavri_app");
    const fs::path desktop = root / "usr/share/applications/org.quorel.tavri.desktop";
    const std::string entry = fileText(desktop);
    EXPECT_NE(entry.find("\nExec=tavri %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=org.quorel.tavri\n"), std::string::npos) << entry;
    EXPECT_TRUE(
        fs::is_regular_file(root / "usr/share/icons/hicolor/scalable/apps/org.quorel.tavri.svg"));
    ASSERT_TRUE(installed("desktop-file-validate")) << "desktop-file-utils is not installed";
    const test::ProcessResult validated = runTool({"desktop-file-validate", desktop.string()});
    EXPECT_EQ(validated.code, 0) << validated.out << validated.err;
    EXPECT_EQ(validated.out.find("error:"), std::string::npos) << validated.out;

    // Every library each binary needs is found, the private ones in the package's own folder
    // through the run path, and none in the build folder.
    int binaries = 0;
    for (const auto& file : fs::directory_iterator(privateFolder)) {
        ++binaries;
        const std::string name = file.path().filename().string();
        // Stripped as Debian strips, still carrying the marks of its hardening.
        if (TAVRI_HARDENED) {
            const auto missing = test::missingHardening(file.path(), TAVRI_CET_MARKED);
            EXPECT_TRUE(missing.empty()) << name << " lacks " << missing.front();
        }
        const test::ProcessResult dynamic = runTool({"readelf", "-d", file.path().string()});
        // The program and the plug-in find the library they share beside themselves; that
        // library needs nothing of the package.
        if (name != "libtavri_plugin_host.so") {
            EXPECT_NE(dynamic.out.find("(RUNPATH)"), std::string::npos) << name << dynamic.out;
        }
        for (const auto& line : linesOf(dynamic.out)) {
            if (line.find("(RUNPATH)") != std::string::npos ||
                line.find("(RPATH)") != std::string::npos) {
                EXPECT_NE(line.find("[$ORIGIN]"), std::string::npos) << name << ": " << line;
            }
        }
        const test::ProcessResult libraries =
            runTool({"ldd", file.path().string()}, {{"LD_LIBRARY_PATH", std::nullopt}});
        ASSERT_EQ(libraries.code, 0) << name << libraries.out << libraries.err;
        EXPECT_EQ(libraries.out.find("not found"), std::string::npos) << name << libraries.out;
        EXPECT_EQ(libraries.out.find(TAVRI_BUILD_DIR), std::string::npos) << name << libraries.out;
        if (name != "libtavri_plugin_host.so") {
            EXPECT_NE(libraries.out.find("libtavri_plugin_host.so => " +
                                         (privateFolder / "libtavri_plugin_host.so").string()),
                      std::string::npos)
                << name << libraries.out;
        }
    }
    EXPECT_EQ(binaries, 3);

    // The command on the PATH, headless, measuring once as it opens.
    const fs::path log = folder / "tavri.log";
    const test::ProcessResult measured = test::runProcess(
        {TAVRI_LAB_PROGRAM, "--home", (folder / "lab-home").string(), "--", "tavri"}, "/",
        {{"PATH", test::pathWith(root / "usr/bin")},
         {"LD_LIBRARY_PATH", std::nullopt},
         {"QT_QPA_PLATFORM", "offscreen"},
         {"TAVRI_IMMEDIATE_MEASUREMENT", "true"},
         {"TAVRI_AUTO_MEASURE", std::nullopt},
         {"TAVRI_DUMP_REPORT", std::nullopt},
         {"TAVRI_DUMP_LOG", log.string()},
         {"DISPLAY", std::nullopt},
         {"WAYLAND_DISPLAY", std::nullopt}},
        240s);
    ASSERT_EQ(measured.code, 0) << measured.out << measured.err;
    EXPECT_NE(lineAfter(measured.out, "Download: "), "") << measured.out;
    // The native plug-in came from the package's folder.
    EXPECT_NE(
        fileText(log).find("Registered native plug-in " +
                           (privateFolder / "libtavri_measurement_common_plugin.so").string()),
        std::string::npos)
        << fileText(log);
}

}  // namespace
}  // namespace tavri

// Starting the lab's servers and tools: found where an ordinary user's PATH does not look, and a
// start that fails says why.
#include "dns_lab/lab_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavri::lab {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the file is complete before it
// becomes runnable. Linux refuses to run a file still open for writing.
void writeScript(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
}

TEST(LabProcess, FindsProgramsOnThePathFirstThenInTheSystemFolders) {
    if (!fs::exists("/usr/sbin/nsd"))
        GTEST_SKIP() << "nsd is not installed (tools/install-deps.sh)";
    test::TempDir folder;
    writeScript(folder / "nsd", "#!/bin/sh\n");
    std::ofstream(folder / "unbound") << "not executable";
    struct Case {
        const char* name;
        std::string path;
        fs::path found;
    };
    // A name with a slash is returned as it stands, without a search, and an unknown program gives
    // an empty path. An empty PATH still leaves the system folders.
    const Case cases[] = {
        {"nsd", "/usr/bin:/bin", "/usr/sbin/nsd"},
        {"nsd", "", "/usr/sbin/nsd"},
        {"nsd", folder.path().string() + ":/usr/bin", folder / "nsd"},
        // A file that cannot be run is passed over, as the shell passes it over.
        {"unbound", folder.path().string(), "/usr/sbin/unbound"},
        {"./relative/tool", "/usr/bin", "./relative/tool"},
        {"no-such-program-anywhere", "/usr/bin:/bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + c.path);
        EXPECT_EQ(findProgram(c.name, c.path.c_str()), c.found);
    }
    // A null pointer is what getenv returns when PATH is not set.
    EXPECT_EQ(findProgram("nsd", nullptr), "/usr/sbin/nsd");
}

TEST(LabProcess, AProgramThatCannotStartIsNamedWithTheCause) {
    test::TempDir folder;
    const fs::path broken = folder / "broken-server";
    // The script exists and may be run, but its interpreter does not exist. The system reports
    // that as "No such file or directory", which is the cause expected below.
    writeScript(broken, "#!/no/such/interpreter\n");
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    };
    const Case cases[] = {
        {{broken.string()}, "cannot start " + broken.string() + ": No such file or directory"},
        {{"no-such-program-anywhere"},
         "cannot start no-such-program-anywhere: not found on PATH nor in /usr/local/sbin, "
         "/usr/sbin, /sbin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        try {
            // The constructor itself has to throw, so a caller never holds a process that did not
            // start.
            LabProcess process(c.argv, folder / "log");
            ADD_FAILURE() << "it started";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        // runTool must fail with the very same text as LabProcess.
        try {
            runTool(c.argv, folder.path());
            ADD_FAILURE() << "it ran";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // A tool that fails and says nothing still says how it ended.
    const fs::path silent = folder / "silent-tool";
    // With no output to quote, the message falls back on the exit code, here 3.
    writeScript(silent, "#!/bin/sh\nexit 3\n");
    try {
        runTool({silent.string()}, folder.path());
        ADD_FAILURE() << "it succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), silent.string() + " failed with code 3");
    }
}

}  // namespace
}  // namespace tavri::lab

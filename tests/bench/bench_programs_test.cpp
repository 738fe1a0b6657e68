// The benchmark programs as a person starts them: --help prints the usage and exits 0, a wrong
// option prints it as an error, and a figure the bench cannot measure ends it with its reason
// instead of reading as 0.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_run.h"
#include "support/temp_dir.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

struct Program {
    const char* name;
    const char* path;
    std::vector<std::string> wrong;
};

const Program kPrograms[] = {
    {"app_bench", APP_BENCH_PROGRAM, {"--runs", "1"}},
    {"history_bench", HISTORY_BENCH_PROGRAM, {"many"}},
    {"twamp_bench", TWAMP_BENCH_PROGRAM, {"--family", "5"}},
    // An option without its value: it must not run the bench on the defaults.
    {"tcpbw_bench", TCPBW_BENCH_PROGRAM, {"--streams"}},
};

TEST(BenchPrograms, PrintTheirUsageOnRequestAndOnAWrongOption) {
    test::TempDir folder;
    for (const Program& program : kPrograms) {
        const std::string usage = std::string("usage: ") + program.name;
        const test::ProcessResult help =
            test::runProcess({program.path, "--help"}, folder.path().string(), {}, 60s);
        EXPECT_EQ(help.code, 0) << program.name << ": " << help.err;
        EXPECT_EQ(help.out.rfind(usage, 0), 0u) << program.name << ": " << help.out;

        std::vector<std::string> wrong{program.path};
        wrong.insert(wrong.end(), program.wrong.begin(), program.wrong.end());
        const test::ProcessResult refused =
            test::runProcess(wrong, folder.path().string(), {}, 60s);
        EXPECT_EQ(refused.code, 2) << program.name << ": " << refused.err;
        EXPECT_NE(refused.err.find(usage), std::string::npos)
            << program.name << ": " << refused.err;
        EXPECT_EQ(refused.out.find("ms"), std::string::npos) << program.name << ": " << refused.out;
    }
}

TEST(AppBench, AFigureThatCannotBeMeasuredEndsTheBenchWithItsReason) {
    test::TempDir folder;
    // No folder for the programs it starts: not one start can be timed.
    const test::ProcessResult outcome = test::runProcess(
        {APP_BENCH_PROGRAM, "--starts", "1", "--runs", "2", "--no-xvfb"}, folder.path().string(),
        {{"TMPDIR", (folder.path() / "missing").string()}}, 120s);
    EXPECT_EQ(outcome.code, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("app_bench: a figure could not be measured: "), std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.out.find("ratio"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("load average at the end: "), std::string::npos) << outcome.out;
}

}  // namespace
}  // namespace tavri

// The program as built for release and for the package carries the protections Debian builds
// its own packages with: it reads HTTP, JSON, XML, DNS and TWAMP from the network.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/elf_hardening.h"

namespace {

TEST(Hardening, TheProgramAndItsLibrariesCarryEveryProtection) {
    if (!TAVRI_HARDENED)
        GTEST_SKIP() << "this build's configuration is not hardened (a debug or sanitizer build)";
    for (const char* binary : {TAVRI_PROGRAM, TAVRI_PLUGIN, TAVRI_PLUGIN_HOST}) {
        SCOPED_TRACE(binary);
        ASSERT_TRUE(std::filesystem::is_regular_file(binary));
        const auto missing = tavri::test::missingHardening(binary, TAVRI_CET_MARKED);
        std::string list;
        for (const auto& one : missing)
            list += "\n  " + one;
        EXPECT_TRUE(missing.empty()) << "missing:" << list;
    }
}

}  // namespace

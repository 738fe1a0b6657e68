#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tavri_common/shutdown.h"

int main(int argc, char** argv) {
    // Widget tests run headless; a developer can still ask for a real platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    // The way out a program takes: every thread started for the whole process
    // is stopped and joined here, none is left running into the exit.
    tavri::shutdownProcess(std::chrono::seconds(10));
    return failed;
}

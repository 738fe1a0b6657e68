/*
 * Runs the plug-in host on temporary folders that hold a good library, a broken one or none. It is
 * judged by the paths it reports as loaded, the record it logs, and whether the dynamic linker
 * still has the file mapped. The table test takes one plug-in at a time; the others cover a list
 * with a bad entry first, an empty program folder, and how that folder is found.
 */
#include "tavri_app_host/native_plugin_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

// Read during static initialisation, and the list must not be empty: front() on an empty container
// is undefined.
const NativePluginFile kPlugin = NativePluginHost::bundledPlugins().front();

bool isLoaded(const fs::path& file) {
    // RTLD_NOLOAD gives a handle if the library is already mapped and null otherwise, without
    // loading it. The handle adds a reference, so it is closed again; kept open, the probe itself
    // would hold the library in memory.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr)
        dlclose(module);
    return module != nullptr;
}

void copyPlugin(const fs::path& dir) {
    fs::copy_file(TAVRI_PLUGIN_LIBRARY, dir / kPlugin.fileName);
}

struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    bool registers;
    const char* errorPart;  // in the logged failure, when it does not register
};

TEST(NativePluginHost, RegistersTheBundledPluginAndGoesOnWithoutAMissingOrBrokenOne) {
    const std::vector<Case> cases = {
        {"present", copyPlugin, true, ""},
        {"missing", [](const fs::path&) {}, false, "not found"},
        {"not a library",
         [](const fs::path& dir) {
             // Present under the right name but no ELF library, so the failure has to come from
             // loading and not from the search.
             std::ofstream(dir / kPlugin.fileName) << "MZ not really a library";
         },
         false, "cannot load"},
        {"no entry point",
         [](const fs::path& dir) {
             // A real library without the expected symbol: loading works and the lookup is what
             // fails.
             fs::copy_file(TAVRI_PLUGIN_HOST_LIBRARY, dir / kPlugin.fileName);
         },
         false, "has no entry point TavriMeasurementCommonPluginCApiRegisterWithRegistrar"},
        {"entry point throws",
         [](const fs::path& dir) {
             fs::copy_file(TAVRI_THROWING_PLUGIN_LIBRARY, dir / kPlugin.fileName);
         },
         false, "failed while registering"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        c.prepare(dir.path());
        const fs::path file = dir / kPlugin.fileName;
        test::LogCapture capture;
        {
            // The inner scope ends the host's life before the last check, while the folder and its
            // file still exist.
            NativePluginHost host(dir.path(), {kPlugin});
            auto records = capture.recordsOf("NativePluginHost");
            ASSERT_EQ(records.size(), 1u);
            if (c.registers) {
                EXPECT_EQ(host.loaded(), std::vector<fs::path>{file});
                EXPECT_EQ(records[0].level, LogLevel::info);
                EXPECT_TRUE(isLoaded(file));
            } else {
                EXPECT_TRUE(host.loaded().empty());
                EXPECT_EQ(records[0].level, LogLevel::warning);
                EXPECT_EQ(records[0].message, "Native plug-in not registered, going on without it");
                // An ASSERT, because the lines below dereference the optional.
                ASSERT_TRUE(records[0].error.has_value());
                EXPECT_NE(records[0].error->find(c.errorPart), std::string::npos)
                    << *records[0].error;
                EXPECT_NE(records[0].error->find(file.string()), std::string::npos)
                    << *records[0].error;
            }
        }
        // Shut-down destroyed the registrar and unloaded the library.
        EXPECT_FALSE(isLoaded(file));
    }
}

TEST(NativePluginHost, ABrokenPluginDoesNotStopTheNextOne) {
    test::TempDir dir;
    copyPlugin(dir.path());
    test::LogCapture capture;
    // The folder holds no absent.so, so the first entry fails and the second must still be loaded.
    NativePluginHost host(dir.path(), {{"absent.so", kPlugin.entryPoint}, kPlugin});
    EXPECT_EQ(host.loaded(), std::vector<fs::path>{dir / kPlugin.fileName});
}

TEST(NativePluginHost, AnUnknownProgramFolderLoadsNothing) {
    // The bare file name would find this copy through the library already
    // loaded under the same name, and the plug-in in the working folder
    // would pass a check for the file's presence.
    void* elsewhere = dlopen(TAVRI_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(elsewhere, nullptr) << dlerror();
    test::TempDir dir;
    copyPlugin(dir.path());
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    test::LogCapture capture;
    {
        NativePluginHost host(fs::path(), {kPlugin});
        EXPECT_TRUE(host.loaded().empty());
    }
    // Restored before the assertion that can end the test, and before the temporary folder goes
    // away with its object.
    fs::current_path(previous);
    const auto records = capture.recordsOf("NativePluginHost");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::warning);
    EXPECT_EQ(records[0].message, "Native plug-ins not loaded: the program's folder is unknown");
    // The copy opened from elsewhere is a different file, so it does not count as this one.
    EXPECT_FALSE(isLoaded(dir / kPlugin.fileName));
    dlclose(elsewhere);
}

TEST(NativePluginHost, LooksBesideTheRunningProgram) {
    // Both sides are made canonical, so symbolic links and dot parts make no difference. canonical
    // throws if the path does not exist.
    EXPECT_EQ(fs::canonical(NativePluginHost::programDirectory()),
              fs::canonical(TAVRI_TEST_PROGRAM_DIR));
}

}  // namespace
}  // namespace tavri

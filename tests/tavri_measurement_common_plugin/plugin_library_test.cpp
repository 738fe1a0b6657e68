/*
 * Checks a built plug-in library from outside: which dynamic symbols it defines, and whether what
 * it allocates on registration is released when its registrar is destroyed or the library is
 * unloaded. The global operators new and delete feed a fixed table, but only while tracking is
 * switched on. AllocationLog resets the counters and switches tracking on around one call at a
 * time, so a test can compare the live count between calls. That state is global and has no lock,
 * so one log may exist at a time.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "tavri_plugin_host/plugin_registrar_c_api.h"

// Every operator new and delete of the process, the plug-in library's
// included, comes through here, so a test can follow what the library
// allocates while it registers and what it frees when the registrar goes.
namespace {

// A record stays in the table after its block is freed, with live cleared, so that a second
// release of the same address can be recognised.
struct Allocation {
    void* pointer;
    bool live;
};

// The table has a fixed size because it is written from inside operator new, where a growing
// container would call back into itself. Once it is full, further allocations go unrecorded, so
// the counts hold only while g_overflowed is false.
constexpr std::size_t kMaxAllocations = 4096;
Allocation g_allocations[kMaxAllocations];
std::size_t g_allocationCount = 0;
std::size_t g_doubleFrees = 0;
bool g_overflowed = false;
bool g_tracking = false;

void noteAllocation(void* pointer) {
    if (!g_tracking)
        return;
    if (g_allocationCount == kMaxAllocations) {
        g_overflowed = true;
        return;
    }
    g_allocations[g_allocationCount++] = {pointer, true};
}

// An address without a record, such as a block allocated while tracking was off, falls through the
// loop and is ignored.
void noteRelease(void* pointer) {
    if (!g_tracking || pointer == nullptr)
        return;
    // The newest record of an address is the one a reused block belongs to.
    for (std::size_t i = g_allocationCount; i-- > 0;) {
        if (g_allocations[i].pointer != pointer)
            continue;
        // With records {p, dead} and {p, live}, releasing p clears the second one; releasing p
        // again finds that same record dead and counts a double free.
        if (!g_allocations[i].live)
            ++g_doubleFrees;
        g_allocations[i].live = false;
        return;
    }
}

void* allocate(std::size_t size) {
    // malloc(0) may return null, which would look like exhaustion here, while operator new must
    // return a non-null pointer even for size zero.
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr)
        throw std::bad_alloc();
    noteAllocation(pointer);
    return pointer;
}

void release(void* pointer) noexcept {
    noteRelease(pointer);
    std::free(pointer);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The exception has to be caught here, as one leaving a noexcept function would end the
    // process.
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}

namespace {

constexpr const char* kEntryPoint = "TavriMeasurementCommonPluginCApiRegisterWithRegistrar";

// Follows allocations only while calls into the plug-in run, so that the
// test's own bookkeeping never shows up.
class AllocationLog {
  public:
    // Old records need no clearing, since nothing reads past g_allocationCount.
    AllocationLog() {
        g_allocationCount = 0;
        g_doubleFrees = 0;
        g_overflowed = false;
    }
    // If a call throws, during() is left with tracking still on; this switches it off.
    ~AllocationLog() { g_tracking = false; }

    // Records add up over successive calls, so a release in a later call is matched with the
    // allocation of an earlier one.
    template <typename Call>
    void during(Call call) {
        g_tracking = true;
        call();
        g_tracking = false;
    }

    std::size_t live() const {
        std::size_t count = 0;
        for (std::size_t i = 0; i < g_allocationCount; ++i)
            count += g_allocations[i].live ? 1 : 0;
        return count;
    }
    std::size_t doubleFrees() const { return g_doubleFrees; }
    bool overflowed() const { return g_overflowed; }
};

// A failure comes back as a one-entry list holding the reason, so the caller's comparison fails
// and prints it.
std::vector<std::string> definedDynamicSymbols(const std::string& file) {
    std::string command = std::string(TAVRI_NM) + " -D --defined-only '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"(nm did not start)"};
    std::string output;
    char buffer[512];
    // A line longer than the buffer arrives in pieces, which the appending joins again.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    if (pclose(pipe) != 0)
        return {"(nm failed)"};
    // "<address> <kind> <name>", one symbol a line.
    std::vector<std::string> names;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name)
            names.push_back(name);
    }
    return names;
}

TEST(PluginLibrary, ExportsOnlyTheEntryPointUnderItsPlainName) {
    EXPECT_EQ(definedDynamicSymbols(TAVRI_PLUGIN_LIBRARY), std::vector<std::string>{kEntryPoint});
}

class LoadedPlugin : public testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        library_ = dlopen(TAVRI_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        entry_ = reinterpret_cast<TavriPluginRegisterWithRegistrarFunction>(
            dlsym(library_, kEntryPoint));
        ASSERT_NE(entry_, nullptr);
    }
    // This runs even when SetUp failed, and a test that unloads the library itself sets library_
    // to null.
    void TearDown() override {
        if (library_ != nullptr)
            dlclose(library_);
    }

    void* library_ = nullptr;
    TavriPluginRegisterWithRegistrarFunction entry_ = nullptr;
};

// Both registrars are created before tracking starts, so only what entry_ adds is counted. If one
// registration leaves 3 live blocks, the counts must run 0, 3, 6, 3, 0.
TEST_F(LoadedPlugin, EachRegistrarOwnsItsOwnPluginUntilTheHostDestroysIt) {
    TavriPluginRegistrarRef first = TavriPluginRegistrarCreate();
    TavriPluginRegistrarRef second = TavriPluginRegistrarCreate();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    AllocationLog log;

    log.during([&] { entry_(nullptr); });
    EXPECT_EQ(log.live(), 0u) << "a null registrar must be ignored";

    log.during([&] { entry_(first); });
    const std::size_t perRegistration = log.live();
    ASSERT_GT(perRegistration, 0u) << "registering created nothing";
    log.during([&] { entry_(second); });
    EXPECT_EQ(log.live(), 2 * perRegistration) << "the second handle must get objects of its own";

    log.during([&] { TavriPluginRegistrarDestroy(first); });
    EXPECT_EQ(log.live(), perRegistration)
        << "destroying one registrar must leave the other's plug-in alone";
    log.during([&] { TavriPluginRegistrarDestroy(second); });
    EXPECT_EQ(log.live(), 0u) << "a plug-in outlived its registrar";
    EXPECT_EQ(log.doubleFrees(), 0u);
    EXPECT_FALSE(log.overflowed());
}

TEST_F(LoadedPlugin, UnloadingFirstDropsThePluginAndLeavesTheHandleSafeToDestroy) {
    TavriPluginRegistrarRef registrar = TavriPluginRegistrarCreate();
    ASSERT_NE(registrar, nullptr);
    AllocationLog log;
    log.during([&] { entry_(registrar); });
    ASSERT_GT(log.live(), 0u);

    log.during([&] { dlclose(library_); });
    // Cleared so that TearDown does not close the handle a second time.
    library_ = nullptr;
    // RTLD_NOLOAD yields a handle only if the library is still resident, so null proves that
    // dlclose really unloaded it.
    ASSERT_EQ(dlopen(TAVRI_PLUGIN_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library stayed loaded";
    EXPECT_EQ(log.live(), 0u);
    EXPECT_EQ(log.doubleFrees(), 0u);

    // The library's handler is gone with it; the host's destroy must not call it.
    TavriPluginRegistrarDestroy(registrar);
}

}  // namespace

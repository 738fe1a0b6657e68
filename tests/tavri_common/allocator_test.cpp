// The allocator's limit is set once for the process and counts the arenas made before it:
// this binary holds this one test.
#include "tavri_common/allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitizers.h"

namespace tavri {
namespace {

// glibc's own account: one <heap> element per arena.
int arenas() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string xml(text, size);
    std::free(text);
    int count = 0;
    for (auto at = xml.find("<heap nr="); at != std::string::npos;
         at = xml.find("<heap nr=", at + 1))
        ++count;
    return count;
}

TEST(Allocator, ThreadsThatAllocateAtOnceShareOneArena) {
    if (test::kSanitized)
        GTEST_SKIP() << "the checkers bring an allocator of their own";
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr)
        GTEST_SKIP() << "MALLOC_ARENA_MAX is set for this process";
    limitAllocatorArenas();
    constexpr int kThreads = 8;
    std::vector<void*> blocks(kThreads);
    std::latch allHold(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&blocks, &allHold, i] {
            blocks[i] = std::malloc(1000);
            allHold.arrive_and_wait();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (void* block : blocks)
        std::free(block);
    EXPECT_EQ(arenas(), 1);
}

}  // namespace
}  // namespace tavri

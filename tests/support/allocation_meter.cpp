/*
 * Replaces the global operator new and delete, so that allocations through them on a thread with a
 * live meter enter that thread's account; without one, blocks merely pass to malloc and free.
 * Meters nested on a thread share one account, which the outermost starts from zero.
 */
#include "support/allocation_meter.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace tavri::test {
namespace {

struct ThreadAccount {
    int depth;  // meters alive on the thread
    int64_t held;
    int64_t peak;
};

constinit thread_local ThreadAccount account{0, 0, 0};

void* allocate(std::size_t size) {
    // A null from malloc(0) would pass for a failure.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    if (account.depth > 0) {
        // The usable size, not the requested one, because release() can read the same figure back
        // from the block alone.
        account.held += static_cast<int64_t>(::malloc_usable_size(block));
        account.peak = std::max(account.peak, account.held);
    }
    return block;
}

void release(void* block) noexcept {
    if (block == nullptr)
        return;
    if (account.depth > 0)
        account.held -= static_cast<int64_t>(::malloc_usable_size(block));
    std::free(block);
}

}  // namespace

AllocationMeter::AllocationMeter() {
    if (account.depth++ == 0)
        account = ThreadAccount{1, 0, 0};
}

AllocationMeter::~AllocationMeter() {
    --account.depth;
}

int64_t AllocationMeter::peakBytes() const {
    return account.peak;
}

}  // namespace tavri::test

// The library's array and nothrow forms end in these.
void* operator new(std::size_t size) {
    return tavri::test::allocate(size);
}

void operator delete(void* block) noexcept {
    tavri::test::release(block);
}

void operator delete(void* block, std::size_t) noexcept {
    tavri::test::release(block);
}

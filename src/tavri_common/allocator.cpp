/*
 * Caps glibc's malloc arenas through mallopt, unless MALLOC_ARENA_MAX is present, even with an
 * empty value.
 */
#include "tavri_common/allocator.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavri {

void limitAllocatorArenas() {
#if defined(__GLIBC__)
    constexpr int kArenas = 1;
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
        ::mallopt(M_ARENA_MAX, kArenas);
#endif
}

}  // namespace tavri

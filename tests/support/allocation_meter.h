// What the calling thread allocates through operator new while a meter lives: the bytes it
// holds at most at any one moment. A figure of the code alone: neither the machine's load nor
// other threads' work changes it, unlike the process's resident size.
//
// A binary that links this helper has operator new and delete of its own (over malloc): link
// it only into the test binaries that measure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavri::test {

class AllocationMeter {
  public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    // The most this thread held at once since the meter started, of what it allocated after.
    // Blocks freed that were allocated before the start count against it, so the figure is a
    // floor of the real peak only where such frees are small (as in a parse of a text made
    // beforehand).
    int64_t peakBytes() const;
};

}  // namespace tavri::test

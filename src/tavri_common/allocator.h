// tavri_common/allocator: how the C library's allocator is set up for the process.
#pragma once

namespace tavri {

// glibc gives each thread that allocates while the others hold theirs an arena of its own, up
// to eight per core, and keeps every arena, with what was freed in it, for the process: each
// run's threads then leave the resident size a little higher. Told here to keep two, the UI
// thread's and one the other threads share (they allocate little: the engines reuse their
// buffers). A limit set in the environment (MALLOC_ARENA_MAX) is left as it is. Called first
// thing in the program, before any thread starts; does nothing where the C library is not
// glibc.
void limitAllocatorArenas();

}  // namespace tavri

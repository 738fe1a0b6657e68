// tavri_common/allocator: how the C library's allocator is set up for the process.
#pragma once

namespace tavri {

// glibc gives each thread that allocates an arena of its own (one a thread left is reused), up
// to eight per core, and keeps every arena, with what was freed in it, for the process: each
// run's threads then leave the resident size a little higher. Told here to keep one, shared by
// every thread: the threads other than the UI's allocate little (the engines reuse their
// buffers), and a second arena already let the resident size climb by megabytes over a few
// runs. A limit set in the environment (MALLOC_ARENA_MAX) is left as it is. Called first thing
// in the program, before any thread starts; does nothing where the C library is not glibc.
void limitAllocatorArenas();

}  // namespace tavri

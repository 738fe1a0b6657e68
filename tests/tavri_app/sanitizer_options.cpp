// QProcess starts the program with vfork semantics (the child shares the parent's memory until
// it executes), so ThreadSanitizer's bookkeeping of the child lands in the parent, which it
// then takes for a forked child and stops at its next new thread.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

// Thread-checker settings of every test program, read by the sanitizer runtime at start-up (unused otherwise).
//
// The Firebird client and the embedded engine are not built for the checker: what they race on among their own
// threads, and the order in which they take their own locks, is theirs. glibc frees the thread-local blocks of a finished thread when another thread takes or drops
// its cached stack, ordered by a lock inside glibc that the checker does not see: every thread-local that the
// finished thread used reads as a race with that free.

#define KES_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

// The checker's lock-order graph holds 64 recursive acquisitions of one lock by a thread; the engine takes more, and
// the checker then stops the process with a failed check of its own.
KES_SANITIZER_HOOK const char* __tsan_default_options() { return "detect_deadlocks=0"; }

KES_SANITIZER_HOOK const char* __tsan_default_suppressions() {
    return "race:libEngine12.so\n"
           "race:libfbclient.so\n"
           "deadlock:libEngine12.so\n"
           "deadlock:libfbclient.so\n"
           "race:_dl_deallocate_tls\n";
}

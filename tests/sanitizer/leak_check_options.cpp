// Leak-checker settings of every test program, read by the sanitizer runtime at start-up (unused otherwise).
//
// The embedded engine, a plugin the Firebird client loads, keeps thread-local data for which the
// leak checker's thread-local scan is handed a bogus range: the checker crashes at exit ("Tracer
// caught signal 11") after a test that used the engine. A plain C program that only attaches and
// detaches shows the same. Leak checking stays on without that scan: thread-local data then is no
// root, which can only report more. What the dynamic loader keeps for the plugins the client unloads
// at exit is not ours and is left out, and so is what the client library allocated itself: a test that
// forks after earlier tests of its process used the client exits with only the forking thread, and
// what the client's other threads held then counts as lost.

#define KES_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

KES_SANITIZER_HOOK const char* __lsan_default_options() { return "use_tls=0"; }

KES_SANITIZER_HOOK const char* __lsan_default_suppressions() {
    return "leak:add_to_global_resize\n"
           "leak:_dl_map_object_deps\n"
           "leak:libfbclient.so\n";
}

// LeakSanitizer's settings for every program that may list a share (CMake compiles
// this file into each of them: a program links what it calls, and nothing calls these).
#if defined(__SANITIZE_ADDRESS__)
// libsmbclient's talloc keeps one block for the process's life (it is never unloaded):
// LeakSanitizer is told of that library's allocations alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\n"; }
// The tool prints nothing: not the count of what was suppressed either.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

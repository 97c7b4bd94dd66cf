// Preloaded into the tool by the tests (LD_PRELOAD): makes the status reads of one
// entry fail. TOLVANE_FAIL_STATUS_NAME names the entry (the last component of the
// path asked for), TOLVANE_FAIL_STATUS_ERRNO the errno, as a number. Every other call
// goes to the C library unchanged.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The errno to fail `path` with, or 0 to let the call through.
int failure_for(const char* path) {
    const char* name = std::getenv("TOLVANE_FAIL_STATUS_NAME");
    const char* error = std::getenv("TOLVANE_FAIL_STATUS_ERRNO");
    if (name == nullptr || error == nullptr || path == nullptr) return 0;
    const char* slash = std::strrchr(path, '/');
    const char* last = slash == nullptr ? path : slash + 1;
    return std::strcmp(last, name) == 0 ? std::atoi(error) : 0;
}

template <typename F>
F next(const char* symbol) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* out) noexcept {
    if (const int error = failure_for(path)) {
        errno = error;
        return -1;
    }
    static const auto real = next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    return real(dir, path, flags, mask, out);
}

int fstatat(int dir, const char* path, struct stat* out, int flags) noexcept {
    if (const int error = failure_for(path)) {
        errno = error;
        return -1;
    }
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dir, path, out, flags);
}

int fstatat64(int dir, const char* path, struct stat64* out, int flags) noexcept {
    if (const int error = failure_for(path)) {
        errno = error;
        return -1;
    }
    static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    return real(dir, path, out, flags);
}

}  // extern "C"

// Preloaded into the tool (LD_PRELOAD) by the end-to-end test of the fstatat
// fallback: statx fails as under a seccomp filter (EPERM) or on a kernel without it
// (ENOSYS), as TOLVANE_STATX_ERRNO says. Each call appends one byte to the file
// that TOLVANE_STATX_CALLS names, so the test counts the calls and sees the shim ran.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int statx(int, const char*, int, unsigned int, struct statx*) noexcept {
    if (const char* calls = std::getenv("TOLVANE_STATX_CALLS")) {
        const int fd = ::open(calls, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::write(fd, "x", 1) != 1) std::abort();
            ::close(fd);
        }
    }
    const char* refusal = std::getenv("TOLVANE_STATX_ERRNO");
    errno = refusal != nullptr && std::strcmp(refusal, "EPERM") == 0 ? EPERM : ENOSYS;
    return -1;
}

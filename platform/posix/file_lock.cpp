#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/posix/paths.h"
#include "platform/runtime.h"

namespace platform {

// flock belongs to the open file description, so this descriptor of its own locks
// the file for every other process, whichever descriptor they write through.
// O_NONBLOCK: the open of a FIFO or of a line that waits for a carrier returns
// at once; the descriptor serves only for flock, which that flag does not touch.
// O_NOFOLLOW: a symbolic link at the log's name is no log; followed, it would let
// anyone who can write to the folder send the dump into a file of their choosing.
file_lock::file_lock(const std::wstring& path)
    : handle_(posix::open_path(posix::kernel_path(path), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW, 0666)) {
    if (!handle_.valid()) {
        special_ = errno == ELOOP;
        return;
    }
    struct stat status{};
    if (::fstat(static_cast<int>(handle_.get()), &status) == 0 && !S_ISREG(status.st_mode)) {
        special_ = true;
        return;
    }
    while (::flock(static_cast<int>(handle_.get()), LOCK_EX) != 0 && errno == EINTR) {}
    char last = '\n';
    open_line_ = ::fstat(static_cast<int>(handle_.get()), &status) == 0 && status.st_size > 0 &&
                 ::pread(static_cast<int>(handle_.get()), &last, 1, status.st_size - 1) == 1 && last != '\n';
}

void file_lock::close_handle(std::intptr_t h) { ::close(static_cast<int>(h)); }

}  // namespace platform

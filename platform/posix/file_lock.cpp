#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/posix/paths.h"
#include "platform/runtime.h"

namespace platform {

// flock belongs to the open file description, so this descriptor of its own locks
// the file for every other process, whichever descriptor they write through.
file_lock::file_lock(const std::wstring& path)
    : handle_(posix::open_path(posix::kernel_path(path), O_RDWR | O_CREAT, 0666)) {
    if (handle_ < 0) return;
    while (::flock(static_cast<int>(handle_), LOCK_EX) != 0 && errno == EINTR) {
    }
}

file_lock::~file_lock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace platform

// The owners of the Linux handles the stand-ins open: a file descriptor and a
// directory stream, each closed when its owner goes (zv/file/scoped_handle.h).
#pragma once

#include <dirent.h>
#include <unistd.h>
#include <cerrno>

#include "zv/file/scoped_handle.h"

namespace platform::posix {

// close(2) that leaves errno as it was: a descriptor given up after a failure keeps
// that failure's errno for the caller to read.
inline void close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

using descriptor = zv::file::scoped_handle<zv::file::closed_by<int, close_keeping_errno>>;
using directory_stream = zv::file::scoped_handle<zv::file::closed_by<DIR*, ::closedir, 0>>;

}  // namespace platform::posix

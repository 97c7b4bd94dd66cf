// Each errno that the listing's system calls (open, fdopendir, readdir, statx,
// fstatat, getxattr) can return, and the Win32 error the stand-in reports for it.
#include "platform/posix/entry/win32_error.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>

namespace {

struct error_case {
    int error;
    DWORD win32;
};

const error_case error_cases[] = {
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {ENOTDIR, ERROR_DIRECTORY},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EIO, ERROR_IO_DEVICE},
    // No closer Win32 error is reported for these.
    {ELOOP, ERROR_INVALID_PARAMETER},
    {EMFILE, ERROR_INVALID_PARAMETER},
    {ENFILE, ERROR_INVALID_PARAMETER},
    {EBADF, ERROR_INVALID_PARAMETER},
    {EFAULT, ERROR_INVALID_PARAMETER},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EOVERFLOW, ERROR_INVALID_PARAMETER},
    {ENODEV, ERROR_INVALID_PARAMETER},
    {ENXIO, ERROR_INVALID_PARAMETER},
    {ESTALE, ERROR_INVALID_PARAMETER},
    {ENOTCONN, ERROR_INVALID_PARAMETER},
    {EINTR, ERROR_INVALID_PARAMETER},
    {ENOSYS, ERROR_INVALID_PARAMETER},
    {EOPNOTSUPP, ERROR_INVALID_PARAMETER},
    {ENODATA, ERROR_INVALID_PARAMETER},
    {ERANGE, ERROR_INVALID_PARAMETER},
    {E2BIG, ERROR_INVALID_PARAMETER},
};

TEST(win32_error, maps_each_errno_of_the_listing_to_its_win32_error) {
    for (const error_case& c : error_cases) {
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(platform::posix::win32_error(c.error), c.win32);
    }
}

}  // namespace

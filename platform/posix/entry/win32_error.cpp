#include "platform/posix/entry/win32_error.h"

#include <cerrno>

namespace platform::posix {

// One case per errno, with what makes a system call of the listing return it; an
// errno with no case of its own is told as an invalid parameter.
DWORD win32_error(int error) {
    switch (error) {
        case ENOENT: return ERROR_PATH_NOT_FOUND;  // the folder, or a folder on its way, is missing
        case ENOTDIR: return ERROR_DIRECTORY;  // the path names a file, not a folder
        case EACCES: return ERROR_ACCESS_DENIED;  // no read or search permission
        case EPERM: return ERROR_ACCESS_DENIED;  // a security module or filter refuses the call
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;  // a component longer than the file system takes
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;  // the kernel or the C library ran out of memory
        case EIO: return ERROR_IO_DEVICE;  // the disk, or a FUSE volume, failed the read
        default: return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace platform::posix

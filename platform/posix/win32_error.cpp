/*
 * Translates the errno value it is passed into a Win32 error code, without reading errno itself.
 */
#include "platform/posix/win32_error.h"

#include <cerrno>

namespace platform::posix {

DWORD win32_error(int error) {
    switch (error) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return ERROR_IO_DEVICE;
    // Unlisted values land here, even 0, so success does not map to ERROR_SUCCESS.
    default: return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace platform::posix

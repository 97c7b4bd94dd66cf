#include "platform/posix/smb/library/error.h"

#include <cerrno>

#include "platform/posix/entry/win32_error.h"

namespace platform::posix {

namespace {

bool is_connection_error(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case EHOSTDOWN:
        case ENETUNREACH:
        case ENETDOWN:
        case EADDRNOTAVAIL:
        case EINVAL:  // the server's name was not found: the library's URLs are ours, well formed
            return true;
        default: return false;
    }
}

// A server killed mid-answer shows as any of these, depending on where the library
// was in the exchange when the connection went.
bool is_lost_connection(int error) {
    switch (error) {
        case ECONNRESET:
        case ECONNABORTED:
        case ENETRESET:
        case EPIPE:
        case ENOTCONN: return true;
        default: return false;
    }
}

}  // namespace

DWORD share_error(int error, int root_error) {
    if (is_connection_error(error)) return ERROR_BAD_NETPATH;
    if (is_lost_connection(error)) return ERROR_NETNAME_DELETED;
    if (error == ENOENT || error == EACCES || error == EPERM) {
        // The library tells a missing share and a missing folder, a refused sign-in and a
        // refused folder, alike: the share's root tells them apart.
        if (root_error == ENOENT) return ERROR_BAD_NET_NAME;
        if (root_error == EACCES || root_error == EPERM) return ERROR_LOGON_FAILURE;
        if (root_error > 0) return share_error(root_error, -1);
    }
    return win32_error(error);
}

}  // namespace platform::posix

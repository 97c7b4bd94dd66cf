// The errors Windows gives where a share's folder could not be listed.
#include "platform/posix/smb/library/error.h"

#include <gtest/gtest.h>
#include <cerrno>

namespace {

using namespace platform::posix;

// Checks share_error over pairs of folder and root errnos. ENOENT with 0 (the root opened) falls
// through to win32_error and gives ERROR_PATH_NOT_FOUND, while ENOENT with ENOENT gives
// ERROR_BAD_NET_NAME. Where the root failed for another reason, share_error calls itself with the
// root's errno: ENOENT with ECONNRESET becomes share_error(ECONNRESET, -1), which is
// ERROR_NETNAME_DELETED.
TEST(share_error, is_the_one_windows_gives) {
    const struct {
        const char* row;
        int error, root_error;
        DWORD expected;
    } cases[] = {
        {"nothing listening", ECONNREFUSED, -1, ERROR_BAD_NETPATH},
        {"no answer in time", ETIMEDOUT, -1, ERROR_BAD_NETPATH},
        {"no route", EHOSTUNREACH, -1, ERROR_BAD_NETPATH},
        {"no network", ENETUNREACH, -1, ERROR_BAD_NETPATH},
        {"no such host", EINVAL, -1, ERROR_BAD_NETPATH},
        {"connection lost", ECONNRESET, -1, ERROR_NETNAME_DELETED},
        {"connection lost while writing", EPIPE, -1, ERROR_NETNAME_DELETED},
        {"connection aborted", ECONNABORTED, -1, ERROR_NETNAME_DELETED},
        {"connection reset by the network", ENETRESET, -1, ERROR_NETNAME_DELETED},
        {"no share", ENOENT, ENOENT, ERROR_BAD_NET_NAME},
        {"no folder in the share", ENOENT, 0, ERROR_PATH_NOT_FOUND},
        {"sign-in refused", EACCES, EACCES, ERROR_LOGON_FAILURE},
        {"sign-in refused, as EPERM", EPERM, EPERM, ERROR_LOGON_FAILURE},
        {"the folder refused", EACCES, 0, ERROR_ACCESS_DENIED},
        {"the root's probe lost the server", ENOENT, ECONNRESET, ERROR_NETNAME_DELETED},
        {"the root's probe timed out", EACCES, ETIMEDOUT, ERROR_BAD_NETPATH},
        {"a file", ENOTDIR, -1, ERROR_DIRECTORY},
        {"out of memory", ENOMEM, -1, ERROR_NOT_ENOUGH_MEMORY},
        {"anything else, as the local listing tells it", EIO, -1, ERROR_IO_DEVICE},
    };
    for (const auto& c : cases) {
        // Puts the row's text into a failure's message, as the codes alone would not tell which
        // case broke; EXPECT_EQ lets the later rows still run.
        SCOPED_TRACE(c.row);
        EXPECT_EQ(share_error(c.error, c.root_error), c.expected);
    }
}

}  // namespace

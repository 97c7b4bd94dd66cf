// The error Windows gives where a share's folder could not be listed, from the errno
// libsmbclient gave. Pure.
#pragma once

#include "platform/platform.h"

namespace platform::posix {

// `error` is the errno the library gave for the folder; `root_error` that of the
// share's root, opened after the folder failed with ENOENT or EACCES (0 where the
// root opened, -1 where it was not tried).
DWORD share_error(int error, int root_error);

}  // namespace platform::posix

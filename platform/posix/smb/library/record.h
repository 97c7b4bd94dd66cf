// The record of one entry of a share's folder, as libsmbclient reports it. Pure.
#pragma once

#include "platform/platform.h"
#include "platform/posix/smb/library/library.h"

namespace platform::posix {

// The server's attribute word (FILE_ATTRIBUTE_NORMAL where it gives none), name, short
// name, size and the birth, access and write times as FILETIME counts. A time the
// server leaves unset (the library's UTIME_OMIT) stays 0. dwReserved0 is 0: the
// library passes no reparse tag on.
WIN32_FIND_DATAW share_record(const libsmb_file_info& info);

}  // namespace platform::posix

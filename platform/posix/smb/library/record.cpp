/*
 * Turns one libsmbclient entry into a WIN32_FIND_DATAW. The struct starts zeroed, so a field with
 * no source here stays 0, and time_of screens each time before filetime converts it.
 */
#include "platform/posix/smb/library/record.h"

#include "platform/posix/entry/record.h"
#include "platform/posix/utf8.h"

namespace platform::posix {

namespace {

FILETIME time_of(const timespec& t) {
    // The library gives UTIME_OMIT for a time the server left unset (0 on the wire).
    if (t.tv_nsec < 0 || t.tv_nsec >= 1000000000) return {0, 0};
    return filetime(t.tv_sec, static_cast<std::uint32_t>(t.tv_nsec));
}

}  // namespace

WIN32_FIND_DATAW share_record(const libsmb_file_info& info) {
    WIN32_FIND_DATAW data{};
    // Windows marks a file with no other attribute as NORMAL (0x80), so a word of 0 becomes 0x80
    // and the others pass unchanged.
    data.dwFileAttributes = info.attrs != 0 ? info.attrs : FILE_ATTRIBUTE_NORMAL;
    set_file_size(info.size, data);
    data.ftCreationTime = time_of(info.btime_ts);
    data.ftLastAccessTime = time_of(info.atime_ts);
    data.ftLastWriteTime = time_of(info.mtime_ts);
    set_file_name(info.name != nullptr ? info.name : "", data);
    if (info.short_name != nullptr) set_alternate_file_name(utf8_to_utf16(info.short_name), data);
    return data;
}

}  // namespace platform::posix

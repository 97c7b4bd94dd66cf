// A folder on an SMB share, named by its UNC path (\\server\share\folder, also with
// slashes or as \\?\UNC\...), listed through libsmbclient as a Windows client of that
// server is told: the server's attribute words, short names and times. The library is
// loaded with dlopen when the first such path is listed, so a local listing neither
// loads nor needs it.
//
// The pure parts (the path, the record, the errors, the credentials) are declared
// here for their tests; the listing itself is open_share_listing and
// next_share_entry.
#pragma once

#include <cstddef>
#include <libsmbclient.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::posix {

// Whether `folder` (the folder part of a search pattern, Windows form) names a folder
// on a share: two separators, then no device path ("\\.\", "\\?\" other than "\\?\UNC\").
bool names_share(std::wstring_view folder);

// The smb:// URLs of the share's root and of the folder: "." and ".." resolved within
// the share, empty components dropped, each byte other than A-Z a-z 0-9 - . _ ~
// percent-encoded. Nothing where the server's or the share's name is missing.
struct share_urls {
    std::string root;    // smb://server/share/
    std::string folder;  // the same as root for the share's root
};
std::optional<share_urls> share_urls_of(std::wstring_view folder);

// The record of one entry as the library reports it: the server's attribute word
// (FILE_ATTRIBUTE_NORMAL where it gives none), name, short name, size and the birth,
// access and write times as FILETIME counts. A time the server leaves unset (the
// library's UTIME_OMIT) stays 0. dwReserved0 is 0: the library passes no reparse tag on.
WIN32_FIND_DATAW share_record(const libsmb_file_info& info);

// The error Windows gives where a share's folder could not be listed: `error` is the
// errno the library gave for the folder; `root_error` that of the share's root, opened
// after the folder failed with ENOENT or EACCES (0 where the root opened, -1 where
// it was not tried).
DWORD share_error(int error, int root_error);

// The credentials of the connection, as Samba's clients take them from the
// environment: USER is "[domain\]name[%password]", PASSWD a password (it wins over
// USER's). Without a name and a password: none (a guest connection). Every copy is
// cleared when this goes.
struct share_credentials {
    static constexpr std::size_t field = 256;
    char domain[field]{};
    char user[field]{};
    char password[field]{};
    bool given = false;     // a name and a password
    bool too_long = false;  // a part longer than its field: nothing given is used

    share_credentials() = default;
    share_credentials(const share_credentials&) = delete;
    share_credentials& operator=(const share_credentials&) = delete;
    ~share_credentials() { clear(); }
    void clear();
};

// Fills `out` from the values of USER and PASSWD (null where unset).
void read_credentials(const char* user_variable, const char* password_variable, share_credentials& out);

// Clears the passwords in the process's own environment block (`environ`): the value
// of PASSWD and what follows "%" in USER.
void clear_passwords(char** environment);

struct share_listing;
struct share_listing_deleter {
    void operator()(share_listing* listing) const;
};
using share_listing_ptr = std::unique_ptr<share_listing, share_listing_deleter>;

// Opens the listing of `folder` (names_share is true for it); null, with the last
// error set, where it could not be opened. The credentials are read from the
// environment and cleared once the connection is made.
share_listing_ptr open_share_listing(std::wstring_view folder);

// The next entry into `data`; false at the end (ERROR_NO_MORE_FILES) or on an error.
bool next_share_entry(share_listing& listing, WIN32_FIND_DATAW& data);

}  // namespace platform::posix

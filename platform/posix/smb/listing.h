// A folder on an SMB share, named by its UNC path (unc.h), listed through libsmbclient
// (library.h) as a Windows client of that server is told: the server's attribute
// words, short names and times (record.h), and the errors Windows gives (error.h).
// FindFirstFileExW (find.cpp) lists through it where names_share holds.
#pragma once

#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace platform::posix {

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

// A share's folder named by its UNC path (\\server\share\folder, also with slashes or
// as \\?\UNC\...), and the smb:// URLs libsmbclient is given for it. Pure: no server
// is asked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

// Whether `folder` (the folder part of a search pattern, Windows form) names a folder
// on a share: two separators, then no device path ("\\.\", "\\?\" other than "\\?\UNC\").
bool names_share(std::wstring_view folder);

// The smb:// URLs of the share's root and of the folder: "." and ".." resolved within
// the share, empty components dropped, each byte other than A-Z a-z 0-9 - . _ ~
// percent-encoded. Nothing where the server's or the share's name is missing.
struct share_urls {
    std::string root;  // smb://server/share/
    std::string folder;  // the same as root for the share's root
};
std::optional<share_urls> share_urls_of(std::wstring_view folder);

}  // namespace platform::posix

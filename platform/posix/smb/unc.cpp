#include "platform/posix/smb/unc.h"

#include <algorithm>
#include <vector>

#include "platform/posix/utf8.h"
#include "zv/path/separator.h"

namespace platform::posix {

namespace {

using zv::is_separator;

// "UNC" in any case, alone or followed by a separator: the rest of "\\?\UNC\".
bool starts_with_unc(std::wstring_view s) {
    if (s.size() < 3 || (s.size() > 3 && !is_separator(s[3]))) return false;
    return (s[0] == L'U' || s[0] == L'u') && (s[1] == L'N' || s[1] == L'n') && (s[2] == L'C' || s[2] == L'c');
}

// What follows the two separators or "\\?\UNC\": server\share\folder.
std::wstring_view after_unc_prefix(std::wstring_view folder) {
    // "\\?\UNC" has 7 units, one fewer than the prefix with its separator, and substr throws past
    // the end. The min leaves an empty rest, which share_urls_of then turns down.
    if (folder.size() >= 4 && folder[2] == L'?' && is_separator(folder[3]))
        return folder.substr(std::min(folder.size(), std::size_t{8}));
    return folder.substr(2);
}

// Empty components are kept: "nas\\music" gives "nas", "" and "music", so a missing share name is
// noticed instead of "music" taking its place.
std::vector<std::wstring_view> components(std::wstring_view path) {
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        parts.push_back(path.substr(start, end - start));
        if (end == path.size()) return parts;
        start = end + 1;
    }
}

void append_encoded(std::string& url, std::wstring_view component) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char c : utf16_to_utf8(component)) {
        // Unsigned, because a negative char would shift to a negative index into hex.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            url += c;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 0xF];
        }
    }
}

}  // namespace

bool names_share(std::wstring_view folder) {
    if (folder.size() < 2 || !is_separator(folder[0]) || !is_separator(folder[1])) return false;
    if (folder.size() == 2) return true;
    const wchar_t third = folder[2];
    const bool device_path = (third == L'.' || third == L'?') && (folder.size() == 3 || is_separator(folder[3]));
    if (!device_path) return true;
    // The size test comes before substr(4), which would throw for the three units of "\\?".
    return third == L'?' && folder.size() > 4 && starts_with_unc(folder.substr(4));
}

std::optional<share_urls> share_urls_of(std::wstring_view folder) {
    const std::vector<std::wstring_view> parts = components(after_unc_prefix(folder));
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;
    std::vector<std::wstring_view> path;
    // Server and share are left out of `path`, so ".." has only folders to remove.
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == L".") continue;
        if (parts[i] == L"..") {
            if (!path.empty()) path.pop_back();  // never above the share's root
            continue;
        }
        path.push_back(parts[i]);
    }
    share_urls urls;
    urls.root = "smb://";
    append_encoded(urls.root, parts[0]);
    urls.root += '/';
    append_encoded(urls.root, parts[1]);
    urls.root += '/';
    urls.folder = urls.root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) urls.folder += '/';
        append_encoded(urls.folder, path[i]);
    }
    return urls;
}

}  // namespace platform::posix

#include "platform/posix/dosattrib/dosattrib.h"

#include <sys/stat.h>
#include <cstddef>

#include "platform/posix/entry/little_endian.h"
#include "platform/posix/entry/record.h"

namespace platform::posix {

namespace {

// The bits each writer keeps; the others are the file system's to tell.
constexpr DWORD samba_bits =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD wine_bits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// A body's valid flag for its creation time.
constexpr std::uint32_t valid_creation_time = 0x10;

// Where each version's fields lie in its body, and how long the body is at least.
struct body_layout {
    std::size_t size;
    std::size_t attributes;
    std::size_t creation_time;
    bool valid_flags;  // versions 3 to 5 lead with them
};

std::size_t aligned(std::size_t offset, std::size_t boundary) { return (offset + boundary - 1) / boundary * boundary; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x" and hex digits of a 32-bit number, with at most one NUL after them.
bool decode_text(std::string_view value, dosattrib& out) {
    if (!value.empty() && value.back() == '\0') value.remove_suffix(1);
    if (value.size() < 3 || value[0] != '0' || value[1] != 'x') return false;
    std::uint64_t number = 0;
    for (const char c : value.substr(2)) {
        const int digit = hex_digit(c);
        if (digit < 0) return false;
        number = number << 4 | static_cast<std::uint64_t>(digit);
        if (number > 0xFFFFFFFF) return false;
    }
    out.form = dosattrib_form::text;
    out.attributes = static_cast<DWORD>(number);
    return true;
}

bool decode_body(std::string_view value, dosattrib& out) {
    const std::size_t string_end = value.find('\0');
    if (string_end == std::string_view::npos) return false;
    const std::size_t version_at = aligned(string_end + 1, 2);
    if (value.size() < version_at + 4) return false;
    const auto version = static_cast<std::uint16_t>(little_endian(value, version_at, 2));
    if (little_endian(value, version_at + 2, 2) != version) return false;
    const std::size_t body_at = aligned(version_at + 4, 4);

    body_layout layout{};
    switch (version) {
        case 1: layout = {40, 0, 24, false}; break;  // attrib, ea_size, size, alloc_size, create, change
        case 2:
            layout = {52, 4, 0, false};
            break;  // flags, attrib, ea_size, size, alloc_size, create, change, write; a name
        case 3: layout = {44, 4, 28, true}; break;  // valid, then version 1's fields
        case 4: layout = {24, 4, 16, true}; break;  // valid, attrib, itime, create
        case 5: layout = {16, 4, 8, true}; break;  // valid, attrib, create
        default: return false;
    }
    if (value.size() < body_at || value.size() - body_at < layout.size) return false;
    const std::string_view body = value.substr(body_at);
    // Version 2 ends in a NUL-terminated name.
    if (version == 2 && body.find('\0', layout.size) == std::string_view::npos) return false;

    out.form = dosattrib_form::body;
    out.version = version;
    out.attributes = static_cast<DWORD>(little_endian(body, layout.attributes, 4));
    // Samba reports the creation time of version 1 where it is not 0, of versions 3 to 5
    // where its valid flag is set too, and never that of version 2.
    if (version != 2) {
        const bool valid = !layout.valid_flags || (little_endian(body, 0, 4) & valid_creation_time) != 0;
        const std::uint64_t creation_time = little_endian(body, layout.creation_time, 8);
        if (valid && creation_time != 0) {
            out.has_creation_time = true;
            out.creation_time = creation_time;
        }
    }
    return true;
}

}  // namespace

dosattrib decode_dosattrib(std::string_view value) {
    dosattrib out;
    if (decode_text(value, out) || decode_body(value, out)) return out;
    out = dosattrib{};
    out.form = dosattrib_form::malformed;
    return out;
}

void overlay_dosattrib(const dosattrib& value, std::string_view name, mode_t mode, WIN32_FIND_DATAW& data) {
    DWORD attributes = data.dwFileAttributes;
    switch (value.form) {
        case dosattrib_form::none:
        case dosattrib_form::malformed: return;
        case dosattrib_form::text: attributes |= value.attributes & wine_bits; break;
        case dosattrib_form::body:
            attributes = (attributes & ~samba_bits) | (value.attributes & samba_bits) | dot_name_hidden(name);
            // A count the writer holds is shown as held; only times converted from Linux saturate.
            if (value.has_creation_time) data.ftCreationTime = held_filetime(value.creation_time);
            break;
    }
    if (S_ISREG(mode) && attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    data.dwFileAttributes = attributes;
}

}  // namespace platform::posix

/*
 * Turns the text of the mount table into lines and picks the one that tells where a folder's
 * volume is read from. parse_mountinfo cuts the text at line feeds and blanks first and decodes
 * escapes afterwards, so that an escaped blank does not split a field. choose_ntfs_volume then
 * takes the first line with the folder's device number and decides from its type and options
 * alone. Nothing is kept between calls, and the lines returned own their strings, so the text need
 * not outlive them.
 */
#include "platform/posix/ntfs/volume/mounts.h"

#include <charconv>

namespace platform::posix {

namespace {

// A field as the kernel writes it: a blank, a tab, a line feed and a backslash as
// three octal digits after a backslash.
std::string unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The backslash and its three digits must all be there; one that is cut short or followed
        // by something else is copied as it stands.
        if (field[i] == '\\' && field.size() - i >= 4) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                // For \040 this is 0 << 6 | 4 << 3 | 0 = 32, a blank.
                out += static_cast<char>((digits[0] - '0') << 6 | (digits[1] - '0') << 3 | (digits[2] - '0'));
                // With the loop's own step this passes all four characters. The decoded one is not
                // looked at again, so \134040 becomes the text \040 and not a blank.
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The fields are views into `line` and are valid only as long as its text is.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// Whole options are compared, not parts of them: user_id=10 must not be found in user_id=1000.
bool has_option(std::string_view options, std::string_view wanted) {
    for (std::size_t at = 0; at <= options.size();) {
        const std::size_t end = std::min(options.find(',', at), options.size());
        if (options.substr(at, end - at) == wanted) return true;
        at = end + 1;
    }
    return false;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<mount_line> parse_mountinfo(std::string_view text) {
    std::vector<mount_line> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::vector<std::string_view> fields = fields_of(text.substr(at, end - at));
        // Moved on before the checks below, since a skipped line would otherwise be read again
        // without end.
        at = end + 1;
        // id, parent, major:minor, root, mount point, options, optional fields, "-",
        // type, source, super options.
        if (fields.size() < 10) continue;
        // Six fixed fields come first, then none or more optional ones, so the separator is
        // searched for from the seventh.
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        // The separator and three fields after it are needed. Where no separator was found the
        // difference is 0, and the line is dropped here too.
        if (fields.size() - separator < 4) continue;
        const std::string_view device = fields[2];
        const std::size_t colon = device.find(':');
        mount_line line;
        // Each number must end exactly at the colon or at the field's end, so a device such as
        // 7x:0 drops the line.
        if (colon == std::string_view::npos ||
            std::from_chars(device.data(), device.data() + colon, line.major).ptr != device.data() + colon ||
            std::from_chars(device.data() + colon + 1, device.data() + device.size(), line.minor).ptr !=
                device.data() + device.size())
            continue;
        line.type = unescaped(fields[separator + 1]);
        line.source = unescaped(fields[separator + 2]);
        line.super_options = unescaped(fields[separator + 3]);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<ntfs_volume_source> choose_ntfs_volume(const std::vector<mount_line>& lines, unsigned major,
                                                     unsigned minor, uid_t uid) {
    for (const mount_line& line : lines) {
        if (line.major != major || line.minor != minor) continue;
        // The dot in the prefix keeps a longer word that merely begins with fuseblk from matching.
        if (line.type == "ntfs3" || line.type == "fuseblk" || starts_with(line.type, "fuseblk."))
            return ntfs_volume_source{line.source, true};
        // FUSE on anything else (an image file): the user's own mount only. Another
        // user's mount names whatever that user wrote as its source.
        if ((line.type == "fuse" || starts_with(line.type, "fuse.")) &&
            has_option(line.super_options, "user_id=" + std::to_string(uid)))
            return ntfs_volume_source{line.source, false};
        // The first line with this device number settles the answer, so a mount of another kind or
        // of another user ends the search.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace platform::posix

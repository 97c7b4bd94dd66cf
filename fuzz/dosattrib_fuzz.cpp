// The user.DOSATTRIB decoder on arbitrary bytes and on bodies laid out from the
// input: what each form yields is consistent, bytes after a body change nothing,
// a value cut by one byte is the same or malformed, a body laid out field by field
// decodes to its fields, and the overlay touches only the bits and the time it owns.
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/posix/dosattrib/dosattrib.h"

namespace {

using platform::posix::decode_dosattrib;
using platform::posix::dosattrib;
using platform::posix::dosattrib_form;

// Compares field by field, as a memcmp would also compare padding bytes, which need not be equal.
bool same(const dosattrib& a, const dosattrib& b) {
    return a.form == b.form && a.attributes == b.attributes && a.version == b.version &&
           a.has_creation_time == b.has_creation_time && a.creation_time == b.creation_time;
}

// Checks what each form promises about the other fields, so that a caller can rely on `form`
// alone.
void check_form(const dosattrib& d, const std::string& value) {
    switch (d.form) {
        // Decoding must not yield `none` for any bytes, an empty value included.
        case dosattrib_form::none: FUZZ_ASSERT(false); break;
        case dosattrib_form::malformed:
            FUZZ_ASSERT(d.attributes == 0 && d.version == 0 && !d.has_creation_time && d.creation_time == 0);
            break;
        case dosattrib_form::text: {
            // At least one character must follow the "0x".
            FUZZ_ASSERT(value.size() >= 3 && value.compare(0, 2, "0x") == 0);
            FUZZ_ASSERT(d.version == 0 && !d.has_creation_time);
            // The C library's reading of the same digits: the whole number, not a part of it.
            const std::string digits = value.substr(2, value.back() == '\0' ? value.size() - 3 : std::string::npos);
            // `*end` must be the terminator, so that strtoull has read all the digits. Its result
            // is 64 bits wide, so a long number of which only the low bits were kept would not
            // compare equal.
            char* end = nullptr;
            FUZZ_ASSERT(std::strtoull(digits.c_str(), &end, 16) == d.attributes && *end == '\0');
            break;
        }
        case dosattrib_form::body:
            FUZZ_ASSERT(d.version >= 1 && d.version <= 5);
            FUZZ_ASSERT(value.find('\0') != std::string::npos);
            // A creation time of 0 counts as absent, and version 2 does not report its time at
            // all.
            FUZZ_ASSERT(!d.has_creation_time || (d.creation_time != 0 && d.version != 2));
            break;
    }
}

// Writes the low byte first: put(out, 3, 2) appends 03 00. A width above 8 would shift by 64 or
// more.
void put(std::string& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// The boundary is counted from the start of `out`, so the leading string's length shifts the
// padding.
void pad_to(std::string& out, std::size_t boundary, char fill) {
    while (out.size() % boundary != 0) out += fill;
}

// A body laid out by hand from the input, decoded, compared field by field.
void check_laid_out_body(fuzz_reader in) {
    // Lengths 0 to 11 reach every alignment of what follows. With 4 characters and the zero, 5
    // bytes are padded to 6, the two versions reach 10, and padding brings the fields to 12.
    const std::size_t string_length = in.next() % 12;
    const int version = 1 + in.next() % 5;
    const auto valid = static_cast<std::uint32_t>(in.next64());
    const auto attributes = static_cast<std::uint32_t>(in.next64());
    const std::uint64_t creation = in.next64(), other = in.next64();
    const char fill = static_cast<char>(in.next());
    std::string value;
    // The characters run from 0x30 to 0x6F, so none is a zero that would end the string early, and
    // none is an 'x' that could make the value start like the text form.
    for (std::size_t i = 0; i < string_length; ++i) value += static_cast<char>('0' + in.next() % 64);
    value += '\0';
    pad_to(value, 2, fill);
    put(value, version, 2);
    put(value, version, 2);
    pad_to(value, 4, fill);
    // The fields follow one another without padding, even where an eight-byte field starts off an
    // eight-byte boundary. Version 1 has no `valid` word.
    switch (version) {
        case 1:
            put(value, attributes, 4), put(value, other, 4), put(value, other, 8), put(value, other, 8);
            put(value, creation, 8), put(value, other, 8);
            break;
        case 2:
            put(value, valid, 4), put(value, attributes, 4), put(value, other, 4), put(value, other, 8);
            put(value, other, 8), put(value, creation, 8), put(value, other, 8), put(value, other, 8);
            value += "name";
            value += '\0';
            break;
        case 3:
            put(value, valid, 4), put(value, attributes, 4), put(value, other, 4), put(value, other, 8);
            put(value, other, 8), put(value, creation, 8), put(value, other, 8);
            break;
        case 4: put(value, valid, 4), put(value, attributes, 4), put(value, other, 8), put(value, creation, 8); break;
        case 5: put(value, valid, 4), put(value, attributes, 4), put(value, creation, 8); break;
    }
    // The rest of the input trails the body and must not affect the result.
    value.append(reinterpret_cast<const char*>(in.data), in.size);

    const dosattrib d = decode_dosattrib(value);
    FUZZ_ASSERT(d.form == dosattrib_form::body);
    FUZZ_ASSERT(d.version == version);
    FUZZ_ASSERT(d.attributes == attributes);
    // Version 1 has no mask, so its time always counts; versions 3 to 5 need bit 0x10 in `valid`.
    // Version 3 with `valid` 0x10 and a creation of 0 still reports no time.
    const bool flagged = version == 1 || (version != 2 && (valid & 0x10) != 0);
    const bool reported = flagged && creation != 0;
    FUZZ_ASSERT(d.has_creation_time == reported);
    FUZZ_ASSERT(d.creation_time == (reported ? creation : 0));
}

void check_overlay(const dosattrib& d, fuzz_reader in) {
    // The bits the overlay may change: read-only 0x01, hidden 0x02, system 0x04, archive 0x20 and
    // normal 0x80, together 0xA7.
    constexpr DWORD owned = 0x27 | FILE_ATTRIBUTE_NORMAL;
    WIN32_FIND_DATAW ordinary{};
    ordinary.dwFileAttributes = static_cast<DWORD>(in.next64());
    // Half the time only bits the overlay owns, so that it can be left with none at all.
    if (in.next() % 2 == 0) ordinary.dwFileAttributes &= owned;
    ordinary.ftCreationTime = {static_cast<DWORD>(in.next64()), static_cast<DWORD>(in.next64())};
    ordinary.ftLastWriteTime = {1, 2};
    const mode_t modes[] = {S_IFREG | 0644, S_IFDIR | 0755, S_IFLNK | 0777, S_IFIFO | 0644};
    const mode_t mode = modes[in.next() % 4];
    // ".f" is hidden by its dot, whereas "." and ".." start with a dot too and must not become
    // hidden for it.
    const char* names[] = {"f", ".f", ".", ".."};
    const std::string name = names[in.next() % 4];
    WIN32_FIND_DATAW data = ordinary;
    platform::posix::overlay_dosattrib(d, name, mode, data);

    FUZZ_ASSERT((data.dwFileAttributes & ~owned) == (ordinary.dwFileAttributes & ~owned));
    FUZZ_ASSERT(data.ftLastWriteTime.dwLowDateTime == 1 && data.ftLastWriteTime.dwHighDateTime == 2);
    const bool creation_kept = std::memcmp(&data.ftCreationTime, &ordinary.ftCreationTime, sizeof(FILETIME)) == 0;
    if (d.form != dosattrib_form::body || !d.has_creation_time) FUZZ_ASSERT(creation_kept);
    if (d.form == dosattrib_form::text) {
        // The text form only adds: no bit that was set is lost, and new ones are limited to 0x86,
        // which is hidden, system and normal. Read-only or archive in the text brings in nothing.
        FUZZ_ASSERT((data.dwFileAttributes & ordinary.dwFileAttributes) == ordinary.dwFileAttributes);
        FUZZ_ASSERT((data.dwFileAttributes & ~ordinary.dwFileAttributes & ~DWORD{0x86}) == 0);
    }
    if (d.form == dosattrib_form::body) {
        const DWORD hidden = name == ".f" ? FILE_ATTRIBUTE_HIDDEN : 0;
        // A body replaces the four bits instead of adding to them: ordinary 0x21 with 0x02 in the
        // body leaves 0x02. Only the dot name's hidden bit survives a body that lacks it.
        FUZZ_ASSERT((data.dwFileAttributes & 0x27) == ((d.attributes & 0x27) | hidden));
    }
    if (d.form == dosattrib_form::malformed) FUZZ_ASSERT(data.dwFileAttributes == ordinary.dwFileAttributes);
    // For folders, links and pipes the normal bit must stay as it was; for a regular file it may
    // change, so nothing is claimed.
    if (d.form == dosattrib_form::body && !S_ISREG(mode))
        FUZZ_ASSERT((data.dwFileAttributes & FILE_ATTRIBUTE_NORMAL) ==
                    (ordinary.dwFileAttributes & FILE_ATTRIBUTE_NORMAL));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const dosattrib d = decode_dosattrib(value);
    check_form(d, value);
    // The length is given because the bytes contain a zero, at which a plain literal would end.
    if (d.form == dosattrib_form::body) FUZZ_ASSERT(same(decode_dosattrib(value + std::string("\x01\x00\xff", 3)), d));
    if (!value.empty()) {
        const dosattrib shorter = decode_dosattrib(value.substr(0, size - 1));
        // The lost byte was either trailing, which changes nothing, or needed, which makes the
        // value malformed; other fields would mean a read past the end. Text is exempt, since
        // "0x10" cut to "0x1" is a valid other number.
        FUZZ_ASSERT(d.form != dosattrib_form::body || same(shorter, d) || shorter.form == dosattrib_form::malformed);
    }
    // Each check gets a new reader, so both start again at the first byte of the input.
    check_laid_out_body(fuzz_reader{data, size});
    check_overlay(d, fuzz_reader{data, size});
    return 0;
}

#include "platform/posix/utf8.h"

#include <cstdint>
#include <cstring>

namespace platform::posix {

namespace {

constexpr std::uint32_t escaped_byte_base = 0xDC00;  // + byte, for bytes 0x80..0xFF

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at bytes[i] and its code point, or 0.
std::size_t decode(std::string_view bytes, std::size_t i, std::uint32_t& code_point) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const std::size_t left = bytes.size() - i;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    // Starts at 0xC2, as 0xC0 and 0xC1 could only begin overlong forms. C3 A9 gives 3 << 6 | 0x29
    // = 0xE9.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !is_continuation(at(1))) return 0;
        code_point = (std::uint32_t{b0} & 0x1F) << 6 | (at(1) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // The length is tested first because at() does no bounds check.
        if (left < 3 || !is_continuation(at(1)) || !is_continuation(at(2))) return 0;
        code_point = (std::uint32_t{b0} & 0x0F) << 12 | (at(1) & 0x3Fu) << 6 | (at(2) & 0x3F);
        // Overlong forms and encoded surrogates are not valid UTF-8.
        if (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !is_continuation(at(1)) || !is_continuation(at(2)) || !is_continuation(at(3))) return 0;
        code_point = (std::uint32_t{b0} & 0x07) << 18 | (at(1) & 0x3Fu) << 12 | (at(2) & 0x3Fu) << 6 | (at(3) & 0x3F);
        // F0 80 80 80 would be overlong, and F4 90 80 80 would be 0x110000, past the last code
        // point.
        if (code_point < 0x10000 || code_point > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::size_t utf8_to_utf16(std::string_view bytes, wchar_t* out) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Eight ASCII bytes at a time: most names are ASCII, each one converted per entry.
        std::uint64_t word = 0;
        if (bytes.size() - i >= sizeof word &&
            (std::memcpy(&word, bytes.data() + i, sizeof word), (word & 0x8080808080808080u) == 0)) {
            for (std::size_t k = 0; k < sizeof word; ++k) out[n + k] = static_cast<wchar_t>(bytes[i + k]);
            n += sizeof word;
            i += sizeof word;
            continue;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out[n++] = static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        std::uint32_t c = 0;
        const std::size_t length = decode(bytes, i, c);
        if (length == 0) {
            out[n++] = static_cast<wchar_t>(escaped_byte_base + b);
            ++i;
        } else if (c < 0x10000) {
            out[n++] = static_cast<wchar_t>(c);
            i += length;
        } else {
            c -= 0x10000;
            out[n++] = static_cast<wchar_t>(0xD800 + (c >> 10));
            out[n++] = static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            i += length;
        }
    }
    return n;
}

std::wstring utf8_to_utf16(std::string_view bytes) {
    // One unit per byte is enough room, as a pair comes from four bytes.
    std::wstring units(bytes.size(), L'\0');
    units.resize(utf8_to_utf16(bytes, units.data()));
    return units;
}

std::string utf16_to_utf8(std::wstring_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto u = static_cast<std::uint32_t>(units[i]);
        // Pairs are tried before escapes, since a low half can lie in the escape range: D83D DC80
        // is U+1F480, not a stray byte 0x80.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            const auto low = static_cast<std::uint32_t>(units[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= escaped_byte_base + 0x80 && u <= escaped_byte_base + 0xFF) {
            out += static_cast<char>(u - escaped_byte_base);
        } else if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            // A lone surrogate that no byte string produced (or a value beyond Unicode
            // in a 32-bit wchar_t) has no UTF-8 form.
            out += '?';
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::size_t bounded_length(std::wstring_view units, std::size_t limit) {
    if (units.size() <= limit) return units.size();
    // Without this, limit - 1 below would wrap around.
    if (limit == 0) return 0;
    const auto last = static_cast<std::uint32_t>(units[limit - 1]);
    const auto next = static_cast<std::uint32_t>(units[limit]);
    // Both halves must be present. An escaped byte is a lone low surrogate and may be cut off like
    // any unit.
    const bool splits_a_pair = last >= 0xD800 && last <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
    return splits_a_pair ? limit - 1 : limit;
}

}  // namespace platform::posix

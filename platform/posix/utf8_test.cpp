#include "platform/posix/utf8.h"

#include <gtest/gtest.h>

namespace {

using platform::posix::bounded_length;
using platform::posix::utf16_to_utf8;
using platform::posix::utf8_to_utf16;

struct utf8_case {
    const char* what;
    std::string bytes;
    std::wstring units;
};

std::wstring units(std::initializer_list<unsigned> list) {
    std::wstring out;
    for (unsigned u : list) out += static_cast<wchar_t>(u);
    return out;
}

TEST(utf8, valid_text_and_every_kind_of_invalid_byte_round_trip) {
    const utf8_case cases[] = {
        {"ascii", "abc", L"abc"},
        {"empty", "", L""},
        {"two-byte", "caf\xC3\xA9", units({'c', 'a', 'f', 0xE9})},
        {"three-byte", "\xE4\xB8\xAD", units({0x4E2D})},
        {"four-byte pair", "\xF0\x9F\x98\x80", units({0xD83D, 0xDE00})},
        {"highest code point", "\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF})},
        {"lone continuation", "a\x80z", units({'a', 0xDC80, 'z'})},
        {"byte 0xFF", "\xFF", units({0xDCFF})},
        {"truncated two-byte", "\xC3", units({0xDCC3})},
        {"truncated three-byte", "\xE4\xB8", units({0xDCE4, 0xDCB8})},
        {"truncated four-byte at the end", "x\xF0\x9F\x98", units({'x', 0xDCF0, 0xDC9F, 0xDC98})},
        {"overlong slash", "\xC0\xAF", units({0xDCC0, 0xDCAF})},
        {"overlong three-byte", "\xE0\x80\xAF", units({0xDCE0, 0xDC80, 0xDCAF})},
        {"encoded surrogate", "\xED\xA0\x80", units({0xDCED, 0xDCA0, 0xDC80})},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"control characters", "a\nb\rc\x01", L"a\nb\rc\x01"},
        // Runs of eight ASCII bytes and more, as most names have, with what follows them.
        {"long ascii", "0000123 Old Data (1).txt", L"0000123 Old Data (1).txt"},
        {"ascii run, then two-byte", "abcdefghcaf\xC3\xA9",
         units({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'c', 'a', 'f', 0xE9})},
        {"two-byte inside a word", "abcdefg\xC3\xA9hijklmno",
         units({'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xE9, 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'})},
        {"invalid byte after a run", "abcdefgh\xFFijklmnop",
         units({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xDCFF, 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'})},
    };
    for (const utf8_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_to_utf16(c.bytes), c.units);
        EXPECT_EQ(utf16_to_utf8(c.units), c.bytes);
    }
}

// 0xD800 has no low half after it, and 0xDC00 lies below 0xDC80, where the escapes begin. Both
// become "?", so the original unit is lost.
TEST(utf8, a_lone_surrogate_no_byte_string_makes_has_no_utf8_form) {
    EXPECT_EQ(utf16_to_utf8(units({'a', 0xD800, 'b'})), "a?b");
    EXPECT_EQ(utf16_to_utf8(units({0xDC00})), "?");
}

// Covers 256 + 65536 strings, with every two-byte lead both completed and broken. Longer sequences
// rest on the table above.
TEST(utf8, every_byte_string_of_up_to_two_bytes_round_trips) {
    for (unsigned a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(utf16_to_utf8(utf8_to_utf16(one)), one);
        for (unsigned b = 0; b < 256; ++b) {
            const std::string two = one + static_cast<char>(b);
            ASSERT_EQ(utf16_to_utf8(utf8_to_utf16(two)), two);
        }
    }
}

// With "abc" and a pair at limit 4, the last unit kept would be D83D with DE00 after it, so 3
// remain. With "ab" the pair ends at the limit and stays whole.
TEST(bounded_length, keeps_what_fits_and_never_half_a_surrogate_pair) {
    const std::wstring pair = units({0xD83D, 0xDE00});
    struct {
        const char* row;
        std::wstring units;
        std::size_t limit, expected;
    } cases[] = {
        {"shorter than the field", L"abc", 4, 3},
        {"exactly the field", L"abcd", 4, 4},
        {"longer: cut at the field", L"abcdef", 4, 4},
        {"a pair ending at the field is kept", L"ab" + pair + L"z", 4, 4},
        {"a pair across the field is dropped whole", L"abc" + pair, 4, 3},
        {"a pair that starts the field and crosses it", pair, 1, 0},
        {"a lone low surrogate (an escaped byte) is cut like any unit", units({'a', 'b', 'c', 0xDC80, 0xDC80}), 4, 4},
        {"a lone high surrogate before an ordinary unit is cut like any unit", units({'a', 'b', 'c', 0xD83D, 'z'}), 4,
         4},
        {"a field of no units", L"abc", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(bounded_length(c.units, c.limit), c.expected);
    }
}

}  // namespace

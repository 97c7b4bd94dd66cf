/*
 * Turns values into text by two routes. The append functions convert integers directly onto the
 * end of a caller's string, while format passes its arguments through vformat to the retry loop in
 * vformat_with, which grows its buffer until the text fits or throws at the limit.
 */
#include "zv/text/format.h"

#include "platform/runtime.h"

namespace zv {

void append_decimal(std::string& out, long long value) {
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // The magnitude unsigned, so that the smallest long long has one too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Enough for the largest magnitude, 2^63, which has 19 digits; the sign never enters this
    // buffer.
    char digits[20];
    char* first = digits + sizeof digits;
    while (magnitude >= 100) {
        // Digits are filled from the back, two at a time: 1234 gives offset 68, where "34" stands,
        // and leaves 12 for the step after the loop.
        const auto pair = static_cast<std::size_t>(magnitude % 100) * 2;
        magnitude /= 100;
        *--first = pairs[pair + 1];
        *--first = pairs[pair];
    }
    // One or two digits remain. Zero skips the loop and lands in the else branch, so it still
    // yields "0".
    if (magnitude >= 10) {
        *--first = pairs[magnitude * 2 + 1];
        *--first = pairs[magnitude * 2];
    } else {
        *--first = static_cast<char>('0' + magnitude);
    }
    if (value < 0) out += '-';
    out.append(first, static_cast<std::size_t>(digits + sizeof digits - first));
}

void append_hex_word(std::string& out, std::uint32_t value) {
    char digits[8];
    // The lowest four bits go to the last place, and all eight places are filled: 0x1A gives
    // "0000001A".
    for (int i = 7; i >= 0; --i, value >>= 4) digits[i] = "0123456789ABCDEF"[value & 0xF];
    out.append(digits, sizeof digits);
}

std::string vformat(const char* fmt, std::va_list args) {
    // With a formatter that writes a terminator, a text of exactly 512 characters does not fit the
    // first buffer and is formatted again with 513.
    return vformat_with<char>({platform::format_narrow, platform::formatter_writes_terminator}, fmt, args);
}

std::wstring vformat(const wchar_t* fmt, std::va_list args) {
    return vformat_with<wchar_t>({platform::format_wide, platform::formatter_writes_terminator}, fmt, args);
}

// va_end must run in the function that ran va_start, also when vformat throws.
std::string format(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    try {
        std::string text = vformat(fmt, args);
        va_end(args);
        return text;
    } catch (...) {
        va_end(args);
        throw;
    }
}

std::wstring format(const wchar_t* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    try {
        std::wstring text = vformat(fmt, args);
        va_end(args);
        return text;
    } catch (...) {
        va_end(args);
        throw;
    }
}

}  // namespace zv

#include "zv/text/format.h"

#include <cstring>

#include "platform/runtime.h"

namespace zv {

namespace {

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of `value` below 100, as two characters, written just before `end`.
char* put_pair(char* end, std::uint32_t value) {
    *--end = digit_pairs[value * 2 + 1];
    *--end = digit_pairs[value * 2];
    return end;
}

}  // namespace

char* write_decimal(char* out, long long value) {
    // The magnitude unsigned, so that the smallest long long has one too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[decimal_capacity];
    char* first = digits + sizeof digits;
    // Eight digits at a time in 32 bits: a time is 18 digits, and a 64-bit division
    // for each pair of them costs more than the rest of the conversion.
    while (magnitude >= 100'000'000) {
        auto eight = static_cast<std::uint32_t>(magnitude % 100'000'000);
        magnitude /= 100'000'000;
        for (int i = 0; i < 4; ++i, eight /= 100) first = put_pair(first, eight % 100);
    }
    auto rest = static_cast<std::uint32_t>(magnitude);
    for (; rest >= 100; rest /= 100) first = put_pair(first, rest % 100);
    if (rest >= 10)
        first = put_pair(first, rest);
    else
        *--first = static_cast<char>('0' + rest);
    if (value < 0) *--first = '-';
    const auto length = static_cast<std::size_t>(digits + sizeof digits - first);
    std::memcpy(out, first, length);
    return out + length;
}

char* write_hex_word(char* out, std::uint32_t value) {
    for (int i = 7; i >= 0; --i, value >>= 4) out[i] = "0123456789ABCDEF"[value & 0xF];
    return out + 8;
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

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/runtime.h"

namespace platform {

namespace {

// glibc's vsnprintf costs more to set up per call than to convert the one or two
// integers of a dump line, and the dump formats six lines per entry. So formats
// made of plain text and integer conversions ("%d", "%u", "%lld", "%08X", ...) are
// converted here, with vsnprintf's contract; everything else goes to vsnprintf.
// A conversion writes at most its width, or a sign and twenty digits; texts that
// do not fit the scratch buffer are left to vsnprintf.
constexpr int widest_field = 64;
constexpr std::size_t scratch_size = 512;

struct conversion {
    bool zero_pad = false;
    int width = 0;
    bool long_long = false;
    char type = 0;  // d i u x X, or % for a literal percent sign
};

// Reads the conversion after a '%'; false for anything not handled here.
bool parse_conversion(const char*& f, conversion& c) {
    if (*f == '%') {
        c.type = '%';
        ++f;
        return true;
    }
    if (*f == '0') {
        c.zero_pad = true;
        ++f;
    }
    while (*f >= '0' && *f <= '9') {
        c.width = c.width * 10 + (*f - '0');
        if (c.width > widest_field) return false;
        ++f;
    }
    if (f[0] == 'l' && f[1] == 'l') {
        c.long_long = true;
        f += 2;
    }
    switch (*f) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': c.type = *f++; return true;
        default: return false;
    }
}

char* put_integer(char* out, const conversion& c, std::va_list& args) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (c.type == 'd' || c.type == 'i') {
        const long long value = c.long_long ? va_arg(args, long long) : va_arg(args, int);
        negative = value < 0;
        magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    } else {
        magnitude = c.long_long ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
    }
    // Digits from the right, into the end of a buffer of their own.
    char digits[24];
    char* first = digits + sizeof digits;
    if (c.type == 'x' || c.type == 'X') {
        const char* symbols = c.type == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        do {
            *--first = symbols[magnitude & 0xF];
            magnitude >>= 4;
        } while (magnitude != 0);
    } else {
        static constexpr char pairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        while (magnitude >= 100) {
            const auto pair = static_cast<std::size_t>(magnitude % 100) * 2;
            magnitude /= 100;
            *--first = pairs[pair + 1];
            *--first = pairs[pair];
        }
        if (magnitude >= 10) {
            *--first = pairs[magnitude * 2 + 1];
            *--first = pairs[magnitude * 2];
        } else {
            *--first = static_cast<char>('0' + magnitude);
        }
    }
    const auto n = static_cast<int>(digits + sizeof digits - first);
    const int used = n + (negative ? 1 : 0);
    const int padding = c.width > used ? c.width - used : 0;
    // Mostly none: no call to memset for it.
    if (padding > 0 && !c.zero_pad)
        out = static_cast<char*>(std::memset(out, ' ', static_cast<std::size_t>(padding))) + padding;
    if (negative) *out++ = '-';
    if (padding > 0 && c.zero_pad)
        out = static_cast<char*>(std::memset(out, '0', static_cast<std::size_t>(padding))) + padding;
    std::memcpy(out, first, static_cast<std::size_t>(n));
    return out + n;
}

// The text of `f`, or not_handled for a format this does not convert.
constexpr int not_handled = -2;

int format_integers(char* buffer, std::size_t count, const char* f, std::va_list args) {
    char text[scratch_size];
    char* out = text;
    char* const end = text + sizeof text;
    std::va_list list;  // a list of our own: a parameter one cannot be passed on by reference
    va_copy(list, args);
    int result = not_handled;
    for (;;) {
        const char* percent = std::strchr(f, '%');
        const std::size_t literal = percent != nullptr ? static_cast<std::size_t>(percent - f) : std::strlen(f);
        if (literal > static_cast<std::size_t>(end - out)) break;
        std::memcpy(out, f, literal);
        out += literal;
        if (percent == nullptr) {
            result = static_cast<int>(out - text);
            break;
        }
        f = percent + 1;
        conversion c;
        if (end - out <= widest_field + 1 || !parse_conversion(f, c)) break;
        if (c.type == '%')
            *out++ = '%';
        else
            out = put_integer(out, c, list);
    }
    va_end(list);
    if (result == not_handled) return not_handled;
    // vsnprintf's contract: as much as fits, always terminated, the whole length returned.
    if (count > 0) {
        const std::size_t length = static_cast<std::size_t>(result);
        const std::size_t kept = length < count ? length : count - 1;
        std::memcpy(buffer, text, kept);
        buffer[kept] = '\0';
    }
    return result;
}

}  // namespace

int format_narrow(char* buffer, std::size_t count, const char* format, std::va_list args) {
    const int r = format_integers(buffer, count, format, args);
    return r != not_handled ? r : std::vsnprintf(buffer, count, format, args);
}

int format_wide(wchar_t* buffer, std::size_t count, const wchar_t* format, std::va_list args) {
    return std::vswprintf(buffer, count, format, args);
}

}  // namespace platform

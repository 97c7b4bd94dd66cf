// printf-style formatting into a string of whatever length the text needs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {

std::string format(const char* fmt, ...);
std::string vformat(const char* fmt, std::va_list args);
std::wstring format(const wchar_t* fmt, ...);
std::wstring vformat(const wchar_t* fmt, std::va_list args);

// The text "%lld" (and so "%d") gives a value, and "%08X" a 32-bit word, written at
// `out`, which has room for decimal_capacity and 8 characters; each returns the end
// of what it wrote. The dump writes seven integers an entry, and reading a format for
// each costs more than converting it.
inline constexpr std::size_t decimal_capacity = 20;
char* write_decimal(char* out, long long value);
char* write_hex_word(char* out, std::uint32_t value);

// A formatter that keeps failing for a reason more room does not cure (a
// conversion error) would otherwise double the buffer until memory runs out;
// past this many elements the retry loop gives up with std::length_error.
inline constexpr std::size_t format_capacity_limit = std::size_t{1} << 24;

// A bounded formatter of the C runtime's shape, and whether it always writes a
// terminator (then a text of exactly `count` elements does not fit in `count`).
template <class Char>
struct bounded_formatter {
    int (*call)(Char* buffer, std::size_t count, const Char* fmt, std::va_list args);
    bool writes_terminator;
};

// The retry loop behind vformat: a 512-element buffer on the stack first, then a
// heap buffer sized from what the formatter reports.
template <class Char>
std::basic_string<Char> vformat_with(bounded_formatter<Char> formatter, const Char* fmt, std::va_list args) {
    constexpr std::size_t first_capacity = 512;
    Char first[first_capacity];
    std::vector<Char> growth;
    Char* buffer = first;
    std::size_t capacity = first_capacity;
    for (;;) {
        std::va_list copy;
        va_copy(copy, args);
        const int r = formatter.call(buffer, capacity, fmt, copy);
        va_end(copy);
        if (r >= 0) {
            const auto length = static_cast<std::size_t>(r);
            if (length < capacity || (length == capacity && !formatter.writes_terminator))
                return std::basic_string<Char>(buffer, length);
        }
        const std::size_t next = r > 0 ? static_cast<std::size_t>(r) + 1 : capacity * 2;
        if (next > format_capacity_limit) throw std::length_error("zv::vformat: text exceeds the formatting limit");
        growth.resize(next);
        buffer = growth.data();
        capacity = next;
    }
}

}  // namespace zv

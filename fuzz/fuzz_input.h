// Fuzz input as UTF-16 code units: two bytes each, low byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::wstring code_units(const std::uint8_t* data, std::size_t size) {
    std::wstring units;
    for (std::size_t i = 0; i + 1 < size; i += 2) units += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    return units;
}

// The input read a byte or eight at a time, zeros once it is used up.
struct fuzz_reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t next() { return size > 0 ? (--size, *data++) : 0; }
    std::uint64_t next64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | next();
        return v;
    }
};

#define FUZZ_ASSERT(condition)              \
    do {                                    \
        if (!(condition)) __builtin_trap(); \
    } while (0)

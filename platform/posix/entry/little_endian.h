// Numbers as Windows' own records store them: least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::posix {

// The unsigned number of `width` bytes (1 to 8) at `at` of `bytes`, which holds them.
inline std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i > 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
    return v;
}

}  // namespace platform::posix

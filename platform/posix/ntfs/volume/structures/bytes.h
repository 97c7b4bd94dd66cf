// Bounded reads of little-endian fields from a span of a volume's bytes. A field or a
// span that does not lie wholly inside reads as 0 (or empty) and marks the reader
// failed for good, so a decoder reads a structure's fields and checks once, never
// doing offset arithmetic against a raw pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform::posix {

class bounded_bytes {
public:
    explicit bounded_bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    bool failed() const { return failed_; }

    // Whether `length` bytes at `at` lie inside.
    bool holds(std::size_t at, std::size_t length) const { return at <= bytes_.size() && length <= bytes_.size() - at; }

    // The unsigned number of `width` (1 to 8) bytes at `at`.
    std::uint64_t number(std::size_t at, std::size_t width) {
        if (width == 0 || width > 8 || !holds(at, width)) {
            failed_ = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = width; i > 0; --i) v = v << 8 | bytes_[at + i - 1];
        return v;
    }

    std::uint8_t u8(std::size_t at) { return static_cast<std::uint8_t>(number(at, 1)); }
    std::uint16_t u16(std::size_t at) { return static_cast<std::uint16_t>(number(at, 2)); }
    std::uint32_t u32(std::size_t at) { return static_cast<std::uint32_t>(number(at, 4)); }
    std::uint64_t u64(std::size_t at) { return number(at, 8); }

    // The `length` bytes at `at`.
    std::span<const std::uint8_t> span(std::size_t at, std::size_t length) {
        if (!holds(at, length)) {
            failed_ = true;
            return {};
        }
        return bytes_.subspan(at, length);
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool failed_ = false;
};

// The UTF-16 code units of `bytes`, two little-endian bytes each (a name's, as the
// volume holds it).
inline std::u16string units_of(std::span<const std::uint8_t> bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return units;
}

}  // namespace platform::posix

// Lossless UTF-8 <-> UTF-16 at the Linux boundary. A byte that is not part of
// valid UTF-8 becomes the lone surrogate U+DC80 + (byte - 0x80) and turns back
// into the same byte, so every byte string survives the round trip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::posix {

// Writes at most bytes.size() code units to `out` and returns how many.
std::size_t utf8_to_utf16(std::string_view bytes, wchar_t* out);
std::wstring utf8_to_utf16(std::string_view bytes);
std::string utf16_to_utf8(std::wstring_view units);

// How many of `units` a field of `limit` units keeps: at most `limit`, one fewer where
// the cut would fall between the two halves of a surrogate pair.
std::size_t bounded_length(std::wstring_view units, std::size_t limit);

}  // namespace platform::posix

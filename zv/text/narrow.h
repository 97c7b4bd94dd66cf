// Wide (UTF-16) text to the narrow text of the log: one byte per code unit, the
// code units up to 0xFF as the byte of the same value, every other one as "?".
#pragma once

#include <cstddef>
#include <string>

namespace zv {

// Every code unit of the string, zero code units inside it included.
std::string narrow(const std::wstring& text);
// The code units before the first zero code unit; `text` is not null.
std::string narrow(const wchar_t* text);
// The code units before the first zero one, at most `limit` of them, written at `out`
// (room for `limit` bytes); returns the end of what was written.
char* write_narrow(char* out, const wchar_t* text, std::size_t limit);

}  // namespace zv

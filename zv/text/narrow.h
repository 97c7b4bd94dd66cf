// Wide (UTF-16) text to the narrow text of the log: one byte per code unit, the
// code units up to 0xFF as the byte of the same value, every other one as "?".
#pragma once

#include <string>

namespace zv {

// Every code unit of the string, zero code units inside it included.
std::string narrow(const std::wstring& text);
// The code units before the first zero code unit; `text` is not null.
std::string narrow(const wchar_t* text);
// The same code units appended to `out`, which keeps its room from one text to the next.
void append_narrow(std::string& out, const wchar_t* text);

}  // namespace zv

// How the Windows entry splits its raw command line into arguments. Portable C++
// with no system call, so the Linux build compiles it too: there it is tested and
// fuzzed, though only the Windows entry (win32/arguments.cpp) calls it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Element 0 is the program name. A double quote opens or closes a quoted stretch
// and is dropped; blanks and tabs separate arguments outside one; a backslash is
// an ordinary character, so a quoted D:\ stays D:\ (the C runtime's own rules
// would make it D:"). "*" and "?" are kept as typed.
std::vector<std::wstring> split_command_line(const wchar_t* line);

}  // namespace platform

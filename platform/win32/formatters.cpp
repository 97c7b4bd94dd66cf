#include <cstdio>
#include <cwchar>

#include "platform/runtime.h"

namespace platform {

// The runtime's own formatters, not MinGW's C99 replacements: -1 for a text
// longer than the count, no terminator for one that fills it exactly.
int format_narrow(char* buffer, std::size_t count, const char* format, std::va_list args) {
    return _vsnprintf(buffer, count, format, args);
}

int format_wide(wchar_t* buffer, std::size_t count, const wchar_t* format, std::va_list args) {
    return _vsnwprintf(buffer, count, format, args);
}

}  // namespace platform

#include <cstdio>
#include <cwchar>

#include "platform/runtime.h"

namespace platform {

int format_narrow(char* buffer, std::size_t count, const char* format, std::va_list args) {
    return std::vsnprintf(buffer, count, format, args);
}

int format_wide(wchar_t* buffer, std::size_t count, const wchar_t* format, std::va_list args) {
    return std::vswprintf(buffer, count, format, args);
}

}  // namespace platform

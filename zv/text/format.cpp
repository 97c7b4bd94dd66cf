#include "zv/text/format.h"

#include "platform/runtime.h"

namespace zv {

std::string vformat(const char* fmt, std::va_list args) {
    return vformat_with<char>({platform::format_narrow, platform::formatter_writes_terminator}, fmt, args);
}

std::wstring vformat(const wchar_t* fmt, std::va_list args) {
    return vformat_with<wchar_t>({platform::format_wide, platform::formatter_writes_terminator}, fmt, args);
}

// va_end must run in the function that ran va_start, also when vformat throws.
std::string format(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    try {
        std::string text = vformat(fmt, args);
        va_end(args);
        return text;
    } catch (...) {
        va_end(args);
        throw;
    }
}

std::wstring format(const wchar_t* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    try {
        std::wstring text = vformat(fmt, args);
        va_end(args);
        return text;
    } catch (...) {
        va_end(args);
        throw;
    }
}

}  // namespace zv

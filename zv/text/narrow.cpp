#include "zv/text/narrow.h"

#include <cstdint>
#include <cwchar>

namespace zv {

namespace {

// The classic "C" locale's narrowing, applied directly: the global locale is
// never changed, and a locale lookup per code unit costs more than the rest.
char narrow_unit(wchar_t unit) {
    const auto value = static_cast<std::uint32_t>(unit);
    return value <= 0xFF ? static_cast<char>(value) : '?';
}

void narrow_into(const wchar_t* units, std::size_t count, char* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = narrow_unit(units[i]);
}

std::string narrow_units(const wchar_t* units, std::size_t count) {
    std::string out(count, '\0');
    narrow_into(units, count, out.data());
    return out;
}

}  // namespace

std::string narrow(const std::wstring& text) { return narrow_units(text.data(), text.size()); }

std::string narrow(const wchar_t* text) { return narrow_units(text, std::wcslen(text)); }

char* write_narrow(char* out, const wchar_t* text, std::size_t limit) {
    for (std::size_t i = 0; i < limit && text[i] != L'\0'; ++i) *out++ = narrow_unit(text[i]);
    return out;
}

}  // namespace zv

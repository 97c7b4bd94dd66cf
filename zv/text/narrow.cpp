#include "zv/text/narrow.h"

#include <cstdint>
#include <cwchar>

namespace zv {

namespace {

// The classic "C" locale's narrowing, applied directly: the global locale is
// never changed, and a locale lookup per code unit costs more than the rest.
void narrow_into(const wchar_t* units, std::size_t count, char* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto unit = static_cast<std::uint32_t>(units[i]);
        out[i] = unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
}

std::string narrow_units(const wchar_t* units, std::size_t count) {
    std::string out(count, '\0');
    narrow_into(units, count, out.data());
    return out;
}

}  // namespace

std::string narrow(const std::wstring& text) { return narrow_units(text.data(), text.size()); }

std::string narrow(const wchar_t* text) { return narrow_units(text, std::wcslen(text)); }

void append_narrow(std::string& out, const wchar_t* text) {
    const std::size_t count = std::wcslen(text);
    const std::size_t at = out.size();
    out.resize(at + count);
    narrow_into(text, count, out.data() + at);
}

}  // namespace zv

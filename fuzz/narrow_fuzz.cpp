#include "fuzz/fuzz_input.h"
#include "zv/text/narrow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring units = code_units(data, size);
    const std::string narrow = zv::narrow(units);
    FUZZ_ASSERT(narrow.size() == units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto u = static_cast<std::uint32_t>(units[i]);
        FUZZ_ASSERT(static_cast<unsigned char>(narrow[i]) == (u <= 0xFF ? u : '?'));
    }
    const std::string array_form = zv::narrow(units.c_str());
    FUZZ_ASSERT(array_form == narrow.substr(0, units.find(L'\0')));
    return 0;
}

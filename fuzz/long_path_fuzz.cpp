#include "fuzz/fuzz_input.h"
#include "zv/path/long_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = code_units(data, size);
    const std::wstring copy = path;
    const std::wstring long_form = zv::long_path(path);
    FUZZ_ASSERT(path == copy);
    // Unchanged, the drive prefix before it, or the network prefix for its "\\".
    FUZZ_ASSERT(long_form == path || long_form == L"\\\\?\\" + path ||
                (path.size() >= 2 && long_form == L"\\\\?\\UNC\\" + path.substr(2)));
    FUZZ_ASSERT(zv::long_path(long_form) == long_form);
    // A prefixed path holds no forward slash, no "." or ".." component, and no
    // component that ends in a dot.
    if (long_form != path) {
        FUZZ_ASSERT(long_form.find(L'/') == std::wstring::npos);
        FUZZ_ASSERT((long_form + L"\\").find(L"\\.\\") == std::wstring::npos);
        FUZZ_ASSERT((long_form + L"\\").find(L"\\..\\") == std::wstring::npos);
        FUZZ_ASSERT((long_form + L"\\").find(L".\\") == std::wstring::npos);
    }
    if (!path.empty()) {
        const std::wstring pattern = zv::search_pattern(path);
        FUZZ_ASSERT(pattern.back() == L'*');
        const bool separator = path.back() == L'\\' || path.back() == L'/';
        FUZZ_ASSERT(pattern == long_form + (separator ? L"*" : L"\\*"));
    }
    return 0;
}

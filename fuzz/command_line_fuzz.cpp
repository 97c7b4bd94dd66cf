#include "fuzz/fuzz_input.h"
#include "platform/command_line.h"

#include <algorithm>

namespace {

bool has_blank(const std::wstring& s) { return s.find_first_of(L" \t") != std::wstring::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::wstring line = code_units(data, size);
    line = line.substr(0, line.find(L'\0'));
    const std::vector<std::wstring> args = platform::split_command_line(line.c_str());
    FUZZ_ASSERT(!args.empty());
    // An unquoted program name runs to the first blank, quotes and all.
    for (std::size_t i = 1; i < args.size(); ++i) FUZZ_ASSERT(args[i].find(L'"') == std::wstring::npos);
    if (line.find(L'"') == std::wstring::npos)
        for (std::size_t i = 1; i < args.size(); ++i) FUZZ_ASSERT(!args[i].empty() && !has_blank(args[i]));

    // Quoting every argument and splitting again gives the same arguments.
    std::wstring requoted = L"program";
    for (std::size_t i = 1; i < args.size(); ++i) requoted += L" \"" + args[i] + L"\"";
    const std::vector<std::wstring> again = platform::split_command_line(requoted.c_str());
    FUZZ_ASSERT(again.size() == args.size());
    FUZZ_ASSERT(std::equal(args.begin() + 1, args.end(), again.begin() + 1));
    return 0;
}

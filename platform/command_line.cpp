#include "platform/command_line.h"

namespace platform {

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> split_command_line(const wchar_t* line) {
    std::vector<std::wstring> args;
    if (line == nullptr) line = L"";

    // The program name has no quoting of its own inside: it ends at the closing
    // quote, or at the first blank when it is not quoted.
    std::wstring program;
    const wchar_t* p = line;
    if (*p == L'"') {
        for (++p; *p != L'\0' && *p != L'"'; ++p) program += *p;
        if (*p == L'"') ++p;
    } else {
        for (; *p != L'\0' && !is_blank(*p); ++p) program += *p;
    }
    args.push_back(std::move(program));

    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == L'\0') return args;
        std::wstring arg;
        bool quoted = false;
        for (; *p != L'\0' && (quoted || !is_blank(*p)); ++p) {
            if (*p == L'"')
                quoted = !quoted;
            else
                arg += *p;
        }
        args.push_back(std::move(arg));
    }
}

}  // namespace platform

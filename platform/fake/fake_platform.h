// A scripted stand-in for the enumeration, the module path and the key wait, for
// the driver tests: what a real folder cannot show on demand.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::fake {

struct script {
    // What FindFirstFileExW and FindNextFileW deliver, in order.
    std::vector<WIN32_FIND_DATAW> records;
    // FindFirstFileExW fails with this error instead of delivering anything.
    std::optional<DWORD> first_error;
    // FindNextFileW fails with `next_error` once this many records are delivered.
    std::optional<std::size_t> fail_after;
    DWORD next_error = ERROR_ACCESS_DENIED;
    // FindClose leaves this as the last error.
    std::optional<DWORD> close_error;
    // What GetModuleFileNameW reports; none makes it fail.
    std::optional<std::wstring> module_path;

    // What the tool did.
    std::vector<std::wstring> patterns;
    std::size_t next_calls = 0;
    std::size_t closed_searches = 0;
    std::size_t key_waits = 0;
};

// The one script the fake functions read; reset by every test.
script& current();
void reset();

// A record with the given names and attributes, everything else zero.
WIN32_FIND_DATAW record(const std::wstring& name, DWORD attributes, const std::wstring& short_name = L"");

}  // namespace platform::fake

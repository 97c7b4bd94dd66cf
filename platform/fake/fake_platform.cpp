#include "platform/fake/fake_platform.h"

#include <algorithm>

#include "platform/module_file_name.h"

namespace platform::fake {

namespace {

// A search handle is the index of the next record to deliver.
struct search {
    std::size_t next = 1;
};

}  // namespace

script& current() {
    static script the_script;
    return the_script;
}

void reset() { current() = script{}; }

WIN32_FIND_DATAW record(const std::wstring& name, DWORD attributes, const std::wstring& short_name) {
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = attributes;
    name.copy(data.cFileName, std::min<std::size_t>(name.size(), MAX_PATH - 1));
    short_name.copy(data.cAlternateFileName, std::min<std::size_t>(short_name.size(), 13));
    return data;
}

}  // namespace platform::fake

extern "C" HANDLE ZV_WINAPI FindFirstFileExW(const WCHAR* file_name, FINDEX_INFO_LEVELS, void* data, FINDEX_SEARCH_OPS,
                                             void*, DWORD) {
    platform::fake::script& s = platform::fake::current();
    s.patterns.emplace_back(file_name);
    if (s.first_error || s.records.empty() || s.fail_after == std::size_t{0}) {
        SetLastError(s.first_error.value_or(ERROR_FILE_NOT_FOUND));
        return INVALID_HANDLE_VALUE;
    }
    *static_cast<WIN32_FIND_DATAW*>(data) = s.records.front();
    return new platform::fake::search;
}

extern "C" BOOL ZV_WINAPI FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    platform::fake::script& s = platform::fake::current();
    ++s.next_calls;
    auto* search = static_cast<platform::fake::search*>(handle);
    if (s.fail_after && search->next >= *s.fail_after) {
        SetLastError(s.next_error);
        return 0;
    }
    if (search->next >= s.records.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    *data = s.records[search->next++];
    return 1;
}

extern "C" BOOL ZV_WINAPI FindClose(HANDLE handle) {
    platform::fake::script& s = platform::fake::current();
    ++s.closed_searches;
    delete static_cast<platform::fake::search*>(handle);
    if (s.close_error) SetLastError(*s.close_error);
    return 1;
}

extern "C" DWORD ZV_WINAPI GetModuleFileNameW(HMODULE, WCHAR* file_name, DWORD size) {
    const std::optional<std::wstring>& path = platform::fake::current().module_path;
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return platform::answer_module_file_name(*path, file_name, size);
}

namespace platform {

void wait_for_key() { ++fake::current().key_waits; }

}  // namespace platform

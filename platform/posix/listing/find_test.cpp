// The Linux stand-in for the enumeration, on real folders built by the test.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <map>

#include "platform/platform.h"
#include "platform/posix/handles.h"
#include "platform/posix/listing/find.h"
#include "platform/posix/listing/from_index.h"
#include "platform/posix/utf8.h"
#include "tests/filetime_value.h"
#include "tests/support.h"

namespace {

using test_support::scratch_dir;

std::wstring pattern_for(const std::filesystem::path& dir, const std::wstring& wildcard = L"*") {
    return platform::posix::utf8_to_utf16(dir.string()) + L"\\" + wildcard;
}

// Every record of a listing, by name as the file system spells it.
std::map<std::string, WIN32_FIND_DATAW> list(const std::wstring& pattern, std::vector<std::string>* order = nullptr) {
    std::map<std::string, WIN32_FIND_DATAW> records;
    WIN32_FIND_DATAW data{};
    const HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return records;
    do {
        const std::string name = platform::posix::utf16_to_utf8(data.cFileName);
        if (order) order->push_back(name);
        records[name] = data;
    } while (FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return records;
}

using test_support::filetime_value;

void make_one_byte_file(const std::filesystem::path& path) { test_support::write_bytes(path, "x"); }

void make_sparse(const std::filesystem::path& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

struct expected_entry {
    std::string name;
    DWORD attributes;
    DWORD size_high, size_low;
    DWORD reserved0;
};

TEST(find, reports_each_kind_of_entry_as_the_attribute_table_says) {
    scratch_dir dir;
    const auto& d = dir.path();
    std::filesystem::create_directory(d / "sub");
    std::filesystem::create_directory_symlink(d / "sub", d / "link to dir");
    std::filesystem::create_symlink(d / "nowhere", d / "dangling");
    std::filesystem::create_symlink(d / "plain.txt", d / "link to file");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    make_one_byte_file(d / ".hidden");
    test_support::write_bytes(d / "plain.txt", "12345");
    make_one_byte_file(d / "read-only.txt");
    ::chmod((d / "read-only.txt").c_str(), 0444);
    std::filesystem::create_directory(d / "read-only dir");
    ::chmod((d / "read-only dir").c_str(), 0555);
    make_sparse(d / "sparse 3e9", 3000000000);
    make_sparse(d / "sparse 4GiB", 4294967296);
    make_one_byte_file(d / "My (old) file");
    make_one_byte_file(d / "caf\xC3\xA9");
    make_one_byte_file(d / "\xE4\xB8\xAD");
    make_one_byte_file(d / "\xF0\x9F\x98\x80");
    make_one_byte_file(d / "bad \xFF\xFE name");

    const expected_entry expected[] = {
        {".", 0x10, 0, 0, 0},
        {"..", 0x10, 0, 0, 0},
        {"sub", 0x10, 0, 0, 0},
        {"link to dir", 0x410, 0, 0, 0xA000000C},
        {"dangling", 0x400, 0, 0, 0xA000000C},
        {"link to file", 0x400, 0, 0, 0xA000000C},
        {"fifo", 0x40, 0, 0, 0},
        {".hidden", 0x22, 0, 1, 0},
        {"plain.txt", 0x20, 0, 5, 0},
        {"read-only.txt", 0x21, 0, 1, 0},
        {"read-only dir", 0x11, 0, 0, 0},
        {"sparse 3e9", 0x220, 0, 3000000000u, 0},
        {"sparse 4GiB", 0x220, 1, 0, 0},
        {"My (old) file", 0x20, 0, 1, 0},
        {"caf\xC3\xA9", 0x20, 0, 1, 0},
        {"\xE4\xB8\xAD", 0x20, 0, 1, 0},
        {"\xF0\x9F\x98\x80", 0x20, 0, 1, 0},
        {"bad \xFF\xFE name", 0x20, 0, 1, 0},
    };
    const auto records = list(pattern_for(d));
    EXPECT_EQ(records.size(), std::size(expected));
    for (const expected_entry& e : expected) {
        SCOPED_TRACE(e.name);
        const auto found = records.find(e.name);
        ASSERT_NE(found, records.end());
        const WIN32_FIND_DATAW& r = found->second;
        EXPECT_EQ(r.dwFileAttributes, e.attributes);
        EXPECT_EQ(r.nFileSizeHigh, e.size_high);
        EXPECT_EQ(r.nFileSizeLow, e.size_low);
        EXPECT_EQ(r.dwReserved0, e.reserved0);
        EXPECT_EQ(r.dwReserved1, 0u);
        EXPECT_EQ(r.cAlternateFileName[0], L'\0');
    }
    // The names as code units: an emoji as a surrogate pair, a bad byte escaped.
    EXPECT_EQ(std::wstring(records.at("\xF0\x9F\x98\x80").cFileName), (std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}));
    EXPECT_EQ(std::wstring(records.at("bad \xFF\xFE name").cFileName),
              (std::wstring{L'b', L'a', L'd', L' ', wchar_t(0xDCFF), wchar_t(0xDCFE), L' ', L'n', L'a', L'm', L'e'}));
    ::chmod((d / "read-only dir").c_str(), 0755);
}

TEST(find, times_are_filetime_counts) {
    scratch_dir dir;
    const auto file = dir.path() / "timed";
    make_one_byte_file(file);
    // 2001-09-09 01:46:40.123456789 and 1970-01-01 00:00:01.000000100
    const timespec times[2] = {{1000000000, 123456789}, {1, 100}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct statx sx{};
    ASSERT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &sx), 0);

    const auto records = list(pattern_for(dir.path()));
    const WIN32_FIND_DATAW& r = records.at("timed");
    EXPECT_EQ(filetime_value(r.ftLastAccessTime), (1000000000LL + 11644473600LL) * 10000000 + 1234567);
    EXPECT_EQ(filetime_value(r.ftLastWriteTime), (1LL + 11644473600LL) * 10000000 + 1);
    if (sx.stx_mask & STATX_BTIME)
        EXPECT_EQ(filetime_value(r.ftCreationTime),
                  (sx.stx_btime.tv_sec + 11644473600LL) * 10000000 + sx.stx_btime.tv_nsec / 100);
    else
        EXPECT_EQ(filetime_value(r.ftCreationTime), 0);
}

TEST(find, an_empty_folder_yields_dot_and_dot_dot_in_readdir_order) {
    scratch_dir dir;
    std::vector<std::string> order;
    const auto records = list(pattern_for(dir.path()), &order);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{".", ".."}));
}

TEST(find, the_extended_length_prefix_and_trailing_separators_are_undone) {
    scratch_dir dir;
    make_one_byte_file(dir.path() / "one");
    const std::wstring windows = platform::posix::utf8_to_utf16(dir.path().string());
    for (const std::wstring& pattern : {L"\\\\?\\" + windows + L"\\*", windows + L"/*", windows + L"\\\\*"}) {
        EXPECT_EQ(list(pattern).count("one"), 1u);
    }
}

TEST(find, only_a_whole_folder_can_be_listed) {
    scratch_dir dir;
    for (const char* name : {"a.txt", "c"}) make_one_byte_file(dir.path() / name);
    // Windows would match these; the stand-in refuses them rather than guess.
    for (const std::wstring last : {L"*.*", L"*.txt", L"?", L"c", L"**", L"a*", L""}) {
        SCOPED_TRACE(platform::posix::utf16_to_utf8(last));
        WIN32_FIND_DATAW data{};
        EXPECT_EQ(FindFirstFileExW(pattern_for(dir.path(), last).c_str(), FindExInfoStandard, &data,
                                   FindExSearchNameMatch, nullptr, 0),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    }
}

TEST(find, fails_to_start_where_there_is_nothing_to_list) {
    scratch_dir dir;
    make_one_byte_file(dir.path() / "file");
    const std::wstring patterns[] = {
        pattern_for(dir.path() / "missing"),
        pattern_for(dir.path() / "file"),
    };
    for (const std::wstring& pattern : patterns) {
        WIN32_FIND_DATAW data{};
        EXPECT_EQ(FindFirstFileExW(pattern.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0),
                  INVALID_HANDLE_VALUE);
        EXPECT_NE(GetLastError(), 0u);
    }
}

// One entry at a time, a small folder's names are all read (one getdents64 into glibc's
// buffer) before the second entry's status: an entry taken away after the first records
// is listed by readdir, then not found. Left out; the listing is whole only where a
// fresh read of the folder no longer lists it either.
TEST(find, an_entry_not_found_is_left_out_and_not_whole_where_readdir_still_lists_it) {
    const struct {
        const char* what;
        bool back_before_the_end;
        bool folder_too;  // the folder emptied and removed for real where the entry is taken away
        DWORD end;
    } cases[] = {
        {"removed after readdir, before its status read", false, false, ERROR_NO_MORE_FILES},
        {"away for its status read, back before the end", true, false, ERROR_PATH_NOT_FOUND},
        {"the folder itself removed after readdir", false, true, ERROR_NO_MORE_FILES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const auto folder = dir.path() / "folder";
        std::filesystem::create_directory(folder);
        for (const char* name : {"a", "b", "c", "d", "e"}) make_one_byte_file(folder / name);
        std::vector<std::string> order;
        list(pattern_for(folder), &order);
        ASSERT_EQ(order.size(), 7u);
        // A file with an entry before it and two after it.
        std::size_t victim = 1;
        while (order[victim] == "." || order[victim] == "..") ++victim;
        ASSERT_LE(victim, 4u);

        WIN32_FIND_DATAW data{};
        const HANDLE h = platform::posix::find_first_file(pattern_for(folder).c_str(), &data, {});
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::vector<std::string> listed{platform::posix::utf16_to_utf8(data.cFileName)};
        while (listed.size() < victim) {
            ASSERT_TRUE(FindNextFileW(h, &data));
            listed.push_back(platform::posix::utf16_to_utf8(data.cFileName));
        }
        std::filesystem::rename(folder / order[victim], dir.path() / "away");
        if (c.folder_too) std::filesystem::remove_all(folder);
        std::vector<std::string> expected = order;
        if (c.folder_too) {
            // What comes after is gone with it, but "." and "..": the removed folder still has both.
            const auto gone = std::remove_if(expected.begin() + static_cast<std::ptrdiff_t>(victim), expected.end(),
                                             [](const std::string& name) { return name != "." && name != ".."; });
            expected.erase(gone, expected.end());
        } else {
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(victim));
            ASSERT_TRUE(FindNextFileW(h, &data));
            listed.push_back(platform::posix::utf16_to_utf8(data.cFileName));
        }
        if (c.back_before_the_end) std::filesystem::rename(dir.path() / "away", folder / order[victim]);
        while (FindNextFileW(h, &data)) listed.push_back(platform::posix::utf16_to_utf8(data.cFileName));
        EXPECT_EQ(GetLastError(), c.end);
        EXPECT_TRUE(FindClose(h));
        EXPECT_EQ(listed, expected);
    }
}

TEST(module_file_name, is_this_executable_in_windows_form) {
    WCHAR buffer[4096] = {};
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
    ASSERT_GT(n, 0u);
    std::string expected = std::filesystem::read_symlink("/proc/self/exe").string();
    for (char& c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(platform::posix::utf16_to_utf8(std::wstring(buffer, n)), expected);

    // Too small: cut and terminated, and the call returns the buffer's size.
    WCHAR small[5];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(small[4], L'\0');
    EXPECT_EQ(std::wstring(small), std::wstring(buffer, 4));
}

// The NTFS listing's names read whole: every name readdir gives with its type, past one
// read's worth, handed out in readdir's order or in NTFS collation order.
std::vector<std::pair<std::string, unsigned char>> handed_out(platform::posix::folder_names& names) {
    std::vector<std::pair<std::string, unsigned char>> out;
    std::string name;
    unsigned char type = DT_UNKNOWN;
    while (names.next(name, type)) out.emplace_back(name, type);
    return out;
}

TEST(folder_names, every_name_readdir_gives_with_its_type_in_readdirs_order) {
    test_support::scratch_dir dir;
    // Past one read of a MiB: 9,000 names of 200 bytes.
    for (int i = 0; i < 9000; ++i)
        test_support::write_bytes(dir.path() / (std::to_string(i) + std::string(200, 'n')), "");
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::create_symlink("nowhere", dir.path() / "link");
    std::vector<std::string> readdir;
    {
        const platform::posix::directory_stream stream(::opendir(dir.path().c_str()));
        ASSERT_TRUE(stream.valid());
        while (const dirent* e = ::readdir(stream.get())) readdir.emplace_back(e->d_name);
    }
    const platform::posix::descriptor fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    platform::posix::folder_names names;
    ASSERT_TRUE(names.read(fd.get()));
    ASSERT_EQ(names.size(), readdir.size());
    std::vector<std::string> read;
    std::map<std::string, unsigned char> types;
    for (const auto& [name, type] : handed_out(names)) {
        read.push_back(name);
        types[name] = type;
    }
    EXPECT_EQ(read, readdir);
    EXPECT_EQ(types["sub"], DT_DIR);
    EXPECT_EQ(types["link"], DT_LNK);
    EXPECT_EQ(types["."], DT_DIR);
}

TEST(folder_names, collated_handed_out_as_ntfs_orders_them) {
    test_support::scratch_dir dir;
    for (const char* name : {"b", "A", "a", "_x", "\xC3\xA9", "Zed", "\xFF", "$x", "-x"})
        test_support::write_bytes(dir.path() / name, "");
    std::filesystem::create_directory(dir.path() / "sub");
    const platform::posix::descriptor fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    platform::posix::folder_names names;
    ASSERT_TRUE(names.read(fd.get()));
    names.collate(platform::posix::ntfs_upcase_table::ascii());
    std::vector<std::string> order;
    for (const auto& [name, type] : handed_out(names)) {
        order.push_back(name);
        if (name == "sub") {
            EXPECT_EQ(type, DT_DIR);
        }
    }
    // "." and ".." first, though "$" (0x24) and "-" (0x2D) collate before "." (0x2E); "_"
    // (0x5F) after the upcased letters; U+00E9 (E9) after them too; a byte that is not
    // UTF-8 as the lone surrogate U+DCFF, after every unit below.
    const std::vector<std::string> ntfs = {".", "..",  "$x",  "-x", "A",        "a",
                                           "b", "sub", "Zed", "_x", "\xC3\xA9", "\xFF"};
    EXPECT_EQ(order, ntfs);
}

TEST(folder_names, a_folder_that_cannot_be_read) {
    platform::posix::folder_names names;
    EXPECT_FALSE(names.read(-1));
}

}  // namespace

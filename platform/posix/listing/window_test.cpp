// The listing with a window of entries in flight against the listing one entry at a
// time, in process, on the same real folders: the same dump, byte for byte.
#include "platform/posix/listing/window.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/dump_format.h"
#include "platform/posix/listing/find.h"
#include "platform/posix/listing/window_test_folders.h"
#include "platform/posix/utf8.h"
#include "tests/support.h"

namespace {

namespace fs = std::filesystem;
using platform::posix::window_size;
using test_support::scratch_dir;

constexpr window_size one_at_a_time{0, 0, 0};
using window_test::make_big_folder;
using window_test::two_cpus;

struct listing {
    std::string dump;  // every record's block, in the order they came
    std::size_t records = 0;
    DWORD end_error = 0;
};

listing list(const fs::path& dir, window_size window) {
    listing out;
    const std::wstring pattern = platform::posix::utf8_to_utf16(dir.string()) + L"\\*";
    WIN32_FIND_DATAW data{};
    const HANDLE h = platform::posix::find_first_file(pattern.c_str(), &data, window);
    if (h == INVALID_HANDLE_VALUE) {
        out.end_error = GetLastError();
        return out;
    }
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&bytes, &size);
    do {
        tolvane::write_dump_entry(stream, data);
        ++out.records;
    } while (FindNextFileW(h, &data));
    out.end_error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    std::fclose(stream);
    out.dump.assign(bytes, size);
    std::free(bytes);
    return out;
}

using window_test::make_file;

// Every kind the mapping tells apart, and names the log must carry byte for byte.
void make_mixed_folder(const fs::path& d) {
    fs::create_directory(d / "sub");
    fs::create_directory_symlink(d / "sub", d / "link to dir");
    fs::create_symlink(d / "nowhere", d / "dangling");
    fs::create_symlink(d / "plain.txt", d / "link to file");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
    make_file(d / ".hidden");
    make_file(d / "plain.txt", "12345");
    make_file(d / "read-only.txt", "x");
    ::chmod((d / "read-only.txt").c_str(), 0444);
    const int fd = ::open((d / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4294967296), 0);
    ::close(fd);
    for (const char* name : {"a\nb", "a\rb", "\x01\x1f\x7f", "\t lead ", "caf\xC3\xA9", "\xF0\x9F\x98\x80",
                             "bad \xFF\xFE name", "\xC0\xAF"})
        make_file(d / name);
    make_file(d / std::string(255, 'x'));
}

TEST(window, gives_the_dump_of_one_entry_at_a_time_for_every_size) {
    scratch_dir scratch;
    // Every folder listed has a parent that nothing else changes: /tmp's times move
    // with every other test's scratch folder, and ".." shows them.
    const fs::path root = scratch.path() / "root";
    const fs::path mixed = root / "mixed";
    fs::create_directories(mixed);
    make_mixed_folder(mixed);
    const fs::path big = root / "big";
    make_big_folder(big, 3000);

    const window_size windows[] = {{2, 1, 1}, {3, 16, 1}, {7, 2, 2}, {64, 4, 1}, {256, 1, 1}, two_cpus, {256, 16, 16}};
    for (const fs::path& folder : {mixed, big, root}) {
        list(folder, one_at_a_time);  // the folder's own access time moves on its first listing only
        const listing expected = list(folder, one_at_a_time);
        ASSERT_GT(expected.records, 2u);
        EXPECT_EQ(expected.end_error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
        for (const window_size& w : windows) {
            SCOPED_TRACE(folder.filename().string() + ": " + std::to_string(w.entries) + " entries, " +
                         std::to_string(w.quick_workers) + " to " + std::to_string(w.workers) + " workers");
            const listing got = list(folder, w);
            EXPECT_EQ(got.records, expected.records);
            EXPECT_EQ(got.end_error, expected.end_error);
            EXPECT_TRUE(got.dump == expected.dump) << "the dumps differ";
        }
    }
    ::chmod((mixed / "read-only.txt").c_str(), 0644);
}

// With room for one descriptor more, the folder's: no worker can open the folder
// again for a descriptor of its own, and each gathers through the listing's.
TEST(window, workers_that_cannot_open_the_folder_again_give_the_same_dump) {
    scratch_dir scratch;
    const fs::path big = scratch.path() / "big";
    make_big_folder(big, 3000);
    list(big, one_at_a_time);
    const listing expected = list(big, one_at_a_time);

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowest_free = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    const rlimit one_more{static_cast<rlim_t>(lowest_free) + 1, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one_more), 0);
    const int only = ::open("/", O_RDONLY | O_DIRECTORY);
    const int beyond = ::open("/", O_RDONLY | O_DIRECTORY);
    const int beyond_error = errno;
    if (only >= 0) ::close(only);
    if (beyond >= 0) ::close(beyond);
    const listing got = list(big, window_size{256, 16, 16});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    ASSERT_GE(only, 0);
    ASSERT_EQ(beyond, -1);
    ASSERT_EQ(beyond_error, EMFILE);
    EXPECT_EQ(got.records, expected.records);
    EXPECT_EQ(got.end_error, expected.end_error);
    EXPECT_TRUE(got.dump == expected.dump) << "the dumps differ";
}

TEST(window, fails_to_start_as_one_entry_at_a_time_does) {
    scratch_dir scratch;
    make_file(scratch.path() / "file");
    for (const fs::path& path : {scratch.path() / "missing", scratch.path() / "file"}) {
        SCOPED_TRACE(path.string());
        const listing expected = list(path, one_at_a_time);
        const listing got = list(path, two_cpus);
        EXPECT_EQ(got.records, 0u);
        EXPECT_NE(got.end_error, 0u);
        EXPECT_EQ(got.end_error, expected.end_error);
    }
}

}  // namespace

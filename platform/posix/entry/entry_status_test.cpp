// The status read of one entry, on a real folder.
#include "platform/posix/entry/entry_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>

#include "tests/support.h"
#include "zv/file/non_copyable.h"

namespace {

using platform::posix::read_entry_status;
using platform::posix::statx_support;

// Holds the folder's descriptor for the length of a test and closes it on every way out, the early
// return of a failed ASSERT included. A copy would close the same descriptor twice, hence the base
// class. A failed open leaves -1, which the tests stop at and the destructor skips.
class open_dir : zv::non_copyable {
public:
    explicit open_dir(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {}
    ~open_dir() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

TEST(read_entry_status, what_the_system_told_of_each_kind) {
    test_support::scratch_dir dir;
    const auto& d = dir.path();
    test_support::write_bytes(d / "file", "12345");
    std::filesystem::create_directory(d / "sub");
    std::filesystem::create_directory_symlink(d / "sub", d / "link to dir");
    std::filesystem::create_symlink(d / "file", d / "link to file");
    std::filesystem::create_symlink(d / "nowhere", d / "dangling");
    const open_dir open(d);
    ASSERT_GE(open.fd(), 0);

    // For the links the flag comes from a second query that follows them: it finds a folder for
    // the first, a regular file for the second and nothing for the third, and a failed query
    // counts as no directory.
    struct {
        const char* name;
        unsigned char dirent_type;
        mode_t kind;
        bool link_to_directory;
    } cases[] = {
        {"file", DT_REG, S_IFREG, false},
        {"sub", DT_DIR, S_IFDIR, false},
        {"link to dir", DT_LNK, S_IFLNK, true},
        {"link to file", DT_LNK, S_IFLNK, false},
        {"dangling", DT_LNK, S_IFLNK, false},
        {"sub", DT_UNKNOWN, S_IFDIR, false},  // the status decides, not readdir's type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so that a row which gave statx up could not send the later ones to
        // fstatat.
        statx_support statx;
        const auto status = read_entry_status(open.fd(), c.name, c.dirent_type, statx);
        EXPECT_EQ(status.error, 0);
        // Only the kind bits are compared, as a new file's permission bits depend on the umask.
        EXPECT_EQ(status.mode & S_IFMT, c.kind);
        EXPECT_EQ(status.link_to_directory, c.link_to_directory);
    }
    statx_support statx;
    EXPECT_EQ(read_entry_status(open.fd(), "file", DT_REG, statx).size, 5u);
}

TEST(read_entry_status, an_entry_gone_since_readdir_keeps_its_errno) {
    test_support::scratch_dir dir;
    const open_dir open(dir.path());
    ASSERT_GE(open.fd(), 0);
    statx_support statx;
    const auto status = read_entry_status(open.fd(), "gone", DT_REG, statx);
    // ENOENT is not taken for a refusal of statx, so fstatat is not asked. The status is reset to
    // its defaults before the errno goes in, which leaves mode 0 and no birth time.
    EXPECT_EQ(status.error, ENOENT);
    EXPECT_EQ(status.mode, 0u);
    EXPECT_FALSE(status.has_birth);
    // A missing entry says nothing about statx itself.
    EXPECT_TRUE(statx.works.load());
}

// A name readdir gives is looked up in the folder: an empty one is no entry, not the
// folder's own status made into a record. The entry's own descriptor reads as itself.
TEST(read_entry_status, an_empty_name_is_no_entry_and_an_opened_entry_is_itself) {
    test_support::scratch_dir dir;
    test_support::write_bytes(dir.path() / "file", "12345");
    const open_dir open(dir.path());
    ASSERT_GE(open.fd(), 0);
    statx_support statx;
    const auto empty = read_entry_status(open.fd(), "", DT_UNKNOWN, statx);
    EXPECT_EQ(empty.error, ENOENT);
    EXPECT_EQ(empty.mode, 0u);

    const int file = ::openat(open.fd(), "file", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    ASSERT_GE(file, 0);
    // Asks with an empty name and AT_EMPTY_PATH, so the query is about the descriptor itself and
    // no name is looked up.
    const auto opened = platform::posix::read_opened_status(file, DT_UNKNOWN, statx);
    ::close(file);
    EXPECT_EQ(opened.error, 0);
    EXPECT_EQ(opened.mode & S_IFMT, static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(opened.size, 5u);
}

TEST(read_entry_status, fstatat_answers_once_statx_is_known_not_to_work) {
    test_support::scratch_dir dir;
    test_support::write_bytes(dir.path() / "file", "12345");
    const open_dir open(dir.path());
    ASSERT_GE(open.fd(), 0);
    statx_support statx;
    // With this false, the newer call is skipped from the start, so the fstatat path runs even on
    // a kernel that has statx.
    statx.works = false;
    const auto status = read_entry_status(open.fd(), "file", DT_REG, statx);
    EXPECT_EQ(status.error, 0);
    EXPECT_TRUE(S_ISREG(status.mode));
    EXPECT_EQ(status.size, 5u);
    EXPECT_FALSE(status.has_birth);  // fstatat has no birth time
    EXPECT_EQ(status.attributes, 0u);
}

}  // namespace

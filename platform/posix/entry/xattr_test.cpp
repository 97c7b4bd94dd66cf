// Extended attributes of a folder's entries, read through the open folder.
#include "platform/posix/entry/xattr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support.h"

namespace {

namespace fs = std::filesystem;

TEST(directory_xattrs, reads_an_entrys_attribute_without_following_a_link) {
    const test_support::scratch_dir dir;
    test_support::write_bytes(dir.path() / "file", "");
    ASSERT_EQ(::setxattr((dir.path() / "file").c_str(), "user.note", "hello", 5, 0), 0);
    fs::create_symlink("file", dir.path() / "link");
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const platform::posix::directory_xattrs xattrs(dir.path().string());
    struct {
        const char* entry;
        const char* attribute;
        std::size_t capacity;
        ssize_t size;  // -1: failed with `error`
        int error;
        std::string value;
    } cases[] = {
        {"file", "user.note", 64, 5, 0, "hello"},
        {"file", "user.note", 5, 5, 0, "hello"},
        {"file", "user.note", 4, -1, ERANGE, ""},
        {"file", "user.other", 64, -1, ENODATA, ""},
        // The link's own attributes, not its target's: a link keeps no user attribute.
        {"link", "user.note", 64, -1, ENODATA, ""},
        {"gone", "user.note", 64, -1, ENOENT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + c.attribute + " in " + std::to_string(c.capacity));
        char buffer[64] = {};
        int error = 0;
        const ssize_t n = xattrs.read(fd, c.entry, c.attribute, buffer, c.capacity, error);
        EXPECT_EQ(n, c.size);
        EXPECT_EQ(error, c.error);
        if (n >= 0) {
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), c.value);
        }
    }
    ::close(fd);
}

TEST(directory_xattrs, tells_which_attributes_an_entry_has_from_their_names) {
    const test_support::scratch_dir dir;
    test_support::write_bytes(dir.path() / "file", "");
    ASSERT_EQ(::setxattr((dir.path() / "file").c_str(), "user.note", "hello", 5, 0), 0);
    ASSERT_EQ(::setxattr((dir.path() / "file").c_str(), "user.notes", "", 0, 0), 0);
    fs::create_symlink("file", dir.path() / "link");
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const platform::posix::directory_xattrs xattrs(dir.path().string());
    struct {
        const char* entry;
        const char* attribute;
        int has;
        int error;
    } cases[] = {
        {"file", "user.note", 1, 0},       {"file", "user.notes", 1, 0},
        {"file", "user.not", 0, 0},  // a prefix of a name is no name
        {"file", "user.other", 0, 0},      {"link", "user.note", 0, 0},  // the link's own names, not its target's
        {"gone", "user.note", -1, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + c.attribute);
        int error = 0;
        EXPECT_EQ(xattrs.has(fd, c.entry, c.attribute, error), c.has);
        EXPECT_EQ(error, c.error);
    }
    ::close(fd);
}

}  // namespace

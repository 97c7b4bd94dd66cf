#include "zv/file/scoped_fp.h"

#include <gtest/gtest.h>

#include "tests/support.h"

namespace {

using test_support::read_bytes;
using test_support::scratch_dir;

TEST(scoped_fp, a_new_handle_holds_nothing_and_closes_nothing) {
    zv::file::scoped_fp fp;
    EXPECT_EQ(fp.get(), nullptr);
}

TEST(scoped_fp, a_failed_open_leaves_it_empty) {
    scratch_dir dir;
    zv::file::scoped_fp fp;
    EXPECT_FALSE(fp.open((dir.path() / "missing" / "x.log").wstring(), L"a+"));
    EXPECT_EQ(fp.get(), nullptr);
}

TEST(scoped_fp, append_mode_keeps_what_the_file_held_and_stores_line_feeds_as_crlf) {
    scratch_dir dir;
    const auto file = dir.path() / "log.txt";
    test_support::write_bytes(file, "before\r\n");
    {
        zv::file::scoped_fp fp;
        ASSERT_TRUE(fp.open(file.wstring(), L"a+"));
        std::fputs("one\ntwo\n\n", fp.get());
    }
    EXPECT_EQ(read_bytes(file), "before\r\none\r\ntwo\r\n\r\n");
}

TEST(scoped_fp, append_mode_creates_a_missing_file) {
    scratch_dir dir;
    const auto file = dir.path() / "new.log";
    {
        zv::file::scoped_fp fp;
        ASSERT_TRUE(fp.open(file.wstring(), L"a+"));
    }
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(read_bytes(file), "");
}

TEST(scoped_fp, binary_mode_stores_line_feeds_unchanged) {
    scratch_dir dir;
    const auto file = dir.path() / "raw.bin";
    {
        zv::file::scoped_fp fp;
        ASSERT_TRUE(fp.open(file.wstring(), L"wb"));
        std::fputs("a\nb\n", fp.get());
    }
    EXPECT_EQ(read_bytes(file), "a\nb\n");
}

TEST(scoped_fp, close_flushes_and_empties_the_handle) {
    scratch_dir dir;
    const auto file = dir.path() / "log.txt";
    zv::file::scoped_fp fp;
    ASSERT_TRUE(fp.open(file.wstring(), L"a+"));
    std::fputs("x\n", fp.get());
    EXPECT_TRUE(fp.close());
    EXPECT_EQ(fp.get(), nullptr);
    EXPECT_EQ(read_bytes(file), "x\r\n");
}

TEST(scoped_fp, an_attached_stream_is_left_open) {
    scratch_dir dir;
    const auto file = dir.path() / "borrowed.bin";
    std::FILE* borrowed = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(borrowed, nullptr);
    {
        zv::file::scoped_fp fp;
        fp.attach(borrowed);
        EXPECT_EQ(fp.get(), borrowed);
    }
    // Still usable after the holder is gone.
    EXPECT_GE(std::fputs("still open", borrowed), 0);
    EXPECT_EQ(std::fclose(borrowed), 0);
    EXPECT_EQ(read_bytes(file), "still open");
}

}  // namespace

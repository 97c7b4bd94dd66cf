/*
 * Writes through the handle, closes it, then reads the file back in binary, so a check sees the
 * exact bytes stored, line ends included. Each test that touches the disk declares its scratch
 * folder before the handle. Destruction runs in reverse, so an owned stream is closed before its
 * folder is removed.
 */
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
    // The folder "missing" is never made: "a+" creates a missing file, but no folder above it.
    EXPECT_FALSE(fp.open((dir.path() / "missing" / "x.log").wstring(), L"a+"));
    EXPECT_EQ(fp.get(), nullptr);
}

// Opened through the handle, written, closed as the handle goes: the file's bytes.
struct open_write_case {
    const char* what;
    const char* before;  // the file's bytes before the open; null: no file
    const wchar_t* mode;
    const char* written;
    const char* after;
};

// The "a+" rows expect text mode: "x\n" is two characters written and three bytes stored.
const open_write_case open_write_cases[] = {
    {"a+ keeps what the file held and stores line feeds as CRLF", "before\r\n", L"a+", "one\ntwo\n\n",
     "before\r\none\r\ntwo\r\n\r\n"},
    {"a+ creates a missing file", nullptr, L"a+", "", ""},
    {"a+ on a missing file, written", nullptr, L"a+", "x\n", "x\r\n"},
    {"wb stores line feeds unchanged", nullptr, L"wb", "a\nb\n", "a\nb\n"},
};

TEST(scoped_fp, open_write_and_read_back) {
    for (const open_write_case& c : open_write_cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const auto file = dir.path() / "log.txt";
        if (c.before != nullptr) test_support::write_bytes(file, c.before);
        {
            // The handle lives in a block of its own, so its destructor flushes and closes the
            // stream before the bytes are read.
            zv::file::scoped_fp fp;
            ASSERT_TRUE(fp.open(file.wstring(), c.mode));
            std::fputs(c.written, fp.get());
        }
        // read_bytes gives an empty string for a missing file too, so the row that writes nothing
        // needs this check to prove the file was created.
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(read_bytes(file), c.after);
    }
}

TEST(scoped_fp, close_flushes_and_empties_the_handle) {
    scratch_dir dir;
    const auto file = dir.path() / "log.txt";
    zv::file::scoped_fp fp;
    ASSERT_TRUE(fp.open(file.wstring(), L"a+"));
    std::fputs("x\n", fp.get());
    // The handle is still in scope when the file is read, so the bytes come from this call and not
    // from the destructor, which then finds no stream.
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

// The log's text-mode stream: every "\n" reaches the file as "\r\n", and its write
// callback, which runs inside fwrite, allocates nothing, so exhausted memory there
// cannot throw through the C library; and any stream it opens takes no lock per call.
// This binary has an allocator of its own that can be told to refuse.
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support.h"

namespace {

std::atomic<bool> refusing{false};

}  // namespace

// The replacements pair malloc with free, which the compiler cannot tell from here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (refusing.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// GoogleTest 1.16 (Debian 13) makes its test objects with the nothrow form: left to the
// library's (or AddressSanitizer's), it would be freed by the delete above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refusing.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(text_mode_stream, writes_its_text_with_every_allocation_refused) {
    const test_support::scratch_dir dir;
    const auto path = dir.path() / "log";
    std::FILE* stream = _wfopen(path.wstring().c_str(), L"a+");
    ASSERT_NE(stream, nullptr);
    std::vector<char> buffer(std::size_t{1} << 16);  // as the tool gives its log
    std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
    // Pieces that fill the buffer, and one larger than it, which stdio hands on at once.
    std::string lines, piece_of_lines(200000, 'x');
    for (int i = 0; i < 20000; ++i) lines += "  nFileSizeLow     = " + std::to_string(i) + "\n";
    for (std::size_t i = 0; i < piece_of_lines.size(); i += 7) piece_of_lines[i] = '\n';

    bool threw = false;
    std::size_t written = 0;
    int flushed = -1;
    refusing = true;
    try {
        written = std::fwrite(lines.data(), 1, lines.size(), stream);
        written += std::fwrite(piece_of_lines.data(), 1, piece_of_lines.size(), stream);
        flushed = std::fflush(stream);
    } catch (...) {
        threw = true;
    }
    refusing = false;
    EXPECT_FALSE(threw) << "an exception came out of fwrite";
    EXPECT_EQ(written, lines.size() + piece_of_lines.size());
    EXPECT_EQ(flushed, 0);
    EXPECT_EQ(std::ferror(stream), 0);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_TRUE(test_support::read_bytes(path) == test_support::crlf(lines + piece_of_lines));
}

// Line feeds at every place within a word of eight bytes and next to each other, and
// every byte value: each "\n" and nothing else becomes "\r\n", also after a "\r".
TEST(text_mode_stream, turns_each_line_feed_into_crlf_wherever_it_lies) {
    std::string text = "\n";
    for (int gap = 0; gap < 20; ++gap) text += std::string(static_cast<std::size_t>(gap), 'x') + "\n";
    text += "\n\n\n\r\n\r\r\n";
    for (int byte = 0; byte < 256; ++byte) text += static_cast<char>(byte);
    for (std::size_t start = 0; start < 9; ++start) {
        SCOPED_TRACE(start);
        const test_support::scratch_dir dir;
        const auto path = dir.path() / "log";
        std::FILE* stream = _wfopen(path.wstring().c_str(), L"a");
        ASSERT_NE(stream, nullptr);
        const std::string written = text.substr(start);
        EXPECT_EQ(std::fwrite(written.data(), 1, written.size(), stream), written.size());
        EXPECT_EQ(std::fclose(stream), 0);
        EXPECT_TRUE(test_support::read_bytes(path) == test_support::crlf(written));
    }
}

// Only the thread that opened a stream uses it, while the listing's threads run beside
// it: stdio takes no lock on it per call, in text mode or binary.
TEST(wfopen, its_streams_take_no_lock_per_call) {
    const test_support::scratch_dir dir;
    const auto path = dir.path() / "log";
    for (const wchar_t* mode : {L"a+", L"wb", L"r", L"rb"}) {
        SCOPED_TRACE(path.string() + " opened " + (mode[1] == L'b' ? "binary" : "as text"));
        std::FILE* stream = _wfopen(path.wstring().c_str(), mode);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(::__fsetlocking(stream, FSETLOCKING_QUERY), FSETLOCKING_BYCALLER);
        EXPECT_EQ(std::fclose(stream), 0);
    }
}

}  // namespace

// The Linux formatter converts integer-only formats itself; it must give exactly
// what vsnprintf gives, for every buffer size.
#include <gtest/gtest.h>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/runtime.h"

namespace {

struct result {
    int r;
    std::string buffer;
};

result ours(std::size_t count, const char* format, ...) {
    std::string buffer(count + 1, '#');
    std::va_list args;
    va_start(args, format);
    const int r = platform::format_narrow(buffer.data(), count, format, args);
    va_end(args);
    return {r, buffer};
}

result reference(std::size_t count, const char* format, ...) {
    std::string buffer(count + 1, '#');
    std::va_list args;
    va_start(args, format);
    const int r = std::vsnprintf(buffer.data(), count, format, args);
    va_end(args);
    return {r, buffer};
}

#define EXPECT_SAME_AS_VSNPRINTF(format, ...)                                 \
    for (std::size_t count : {0u, 1u, 2u, 5u, 9u, 20u, 64u}) {                \
        SCOPED_TRACE(std::string(format) + " into " + std::to_string(count)); \
        const result a = ours(count, format, __VA_ARGS__);                    \
        const result b = reference(count, format, __VA_ARGS__);               \
        EXPECT_EQ(a.r, b.r);                                                  \
        EXPECT_EQ(a.buffer, b.buffer);                                        \
    }

TEST(format_narrow, integer_conversions_match_vsnprintf_at_every_buffer_size) {
    EXPECT_SAME_AS_VSNPRINTF("  dwFileAttributes = 0x%08X  ", 0x410u);
    EXPECT_SAME_AS_VSNPRINTF("0x%08X", 0xFFFFFFFFu);
    EXPECT_SAME_AS_VSNPRINTF("%x|%X|%5x|%05X", 0xabcu, 0xabcu, 0x1u, 0x2u);
    EXPECT_SAME_AS_VSNPRINTF("  nFileSizeLow     = %d", static_cast<int>(3000000000u));
    EXPECT_SAME_AS_VSNPRINTF("%d %i %d", 0, -2147483647 - 1, 2147483647);
    EXPECT_SAME_AS_VSNPRINTF("%u", 4294967295u);
    EXPECT_SAME_AS_VSNPRINTF("  ftCreationTime   = %lld", 131599296000000000LL);
    EXPECT_SAME_AS_VSNPRINTF("%lld|%lld|%llu|%llx", -9223372036854775807LL - 1, 0LL, 18446744073709551615ULL,
                             0x123456789ABCDEFULL);
    EXPECT_SAME_AS_VSNPRINTF("%5d|%05d|%3d|%08d|%1d", -42, -42, 12345, 7, 0);
    EXPECT_SAME_AS_VSNPRINTF("100%% of %d%%", 5);
    EXPECT_SAME_AS_VSNPRINTF("no conversions at all, just text%s", "");
}

// The dump's own formats at the ends of their ranges, into the room zv::format gives,
// and texts about the size of the scratch buffer: at its length the text is still
// converted here, past it left to vsnprintf; both must read the same.
TEST(format_narrow, the_dump_formats_and_texts_about_the_scratch_size_match_vsnprintf) {
    for (std::size_t count : {std::size_t{512}, std::size_t{1024}}) {
        SCOPED_TRACE("into " + std::to_string(count));
        for (unsigned value : {0u, 1u, 0x10u, 0x410u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(ours(count, "  dwFileAttributes = 0x%08X  ", value).buffer,
                      reference(count, "  dwFileAttributes = 0x%08X  ", value).buffer);
            EXPECT_EQ(ours(count, "  nFileSizeLow     = %d", static_cast<int>(value)).buffer,
                      reference(count, "  nFileSizeLow     = %d", static_cast<int>(value)).buffer);
        }
        for (long long value : {0LL, 9LL, 10LL, 99LL, 100LL, 131599296000000000LL, -1LL, 9223372036854775807LL,
                                -9223372036854775807LL - 1}) {
            const result a = ours(count, "  ftLastWriteTime  = %lld", value);
            EXPECT_EQ(a.buffer, reference(count, "  ftLastWriteTime  = %lld", value).buffer);
            EXPECT_EQ(a.r, reference(count, "  ftLastWriteTime  = %lld", value).r);
        }
        for (std::size_t length : {440u, 446u, 447u, 448u, 500u, 511u, 512u, 513u, 600u}) {
            const std::string text(length, 'x');
            const std::string format = text + "%d";
            const result a = ours(count, format.c_str(), 12);
            const result b = reference(count, format.c_str(), 12);
            EXPECT_EQ(a.r, b.r) << length;
            EXPECT_EQ(a.buffer, b.buffer) << length;
            EXPECT_EQ(ours(count, text.c_str(), 0).buffer, reference(count, text.c_str(), 0).buffer) << length;
        }
    }
}

TEST(format_narrow, other_conversions_are_left_to_vsnprintf) {
    EXPECT_SAME_AS_VSNPRINTF("%s and %d", "text", 3);
    EXPECT_SAME_AS_VSNPRINTF("%c%c", 'a', 0);
    EXPECT_SAME_AS_VSNPRINTF("%-5d|%+d|% d|%#x|%.3d", 1, 2, 3, 4u, 5);
    EXPECT_SAME_AS_VSNPRINTF("%ld|%hd|%zu", 1L, 2, std::size_t{3});
    EXPECT_SAME_AS_VSNPRINTF("%5.2f", 3.14159);
}

}  // namespace

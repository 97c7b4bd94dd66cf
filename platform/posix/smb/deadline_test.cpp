// The share's answer timeout: its default, and what a test may set it to.
#include "platform/posix/smb/deadline.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::posix;
using std::chrono::seconds;

TEST(share_timeout, is_twenty_seconds_where_no_test_sets_it) { EXPECT_EQ(answer_timeout(nullptr), seconds{20}); }

TEST(share_timeout, is_what_a_test_sets_where_it_is_a_positive_number_of_seconds) {
    const struct {
        const char* value;
        long long expected;
    } cases[] = {
        {"2", 2},
        {"1", 1},
        {"09", 9},
        {"2147483", 2147483},
        // Anything else leaves the default.
        {"", 20},
        {"0", 20},
        {"-2", 20},
        {"+2", 20},
        {"2s", 20},
        {" 2", 20},
        {"2.5", 20},
        {"0x10", 20},
        {"2147484", 20},  // more milliseconds than the library's int holds
        {"99999999999999999999", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(answer_timeout(c.value).count(), c.expected);
    }
}

}  // namespace

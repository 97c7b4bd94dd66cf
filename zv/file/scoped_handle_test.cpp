#include "zv/file/scoped_handle.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Handles are numbers here; each close is recorded.
std::vector<int> closed;

struct counted_traits {
    using handle = int;
    static handle invalid() { return -1; }
    static void close(handle h) { closed.push_back(h); }
};

using counted_handle = zv::file::scoped_handle<counted_traits>;

TEST(scoped_handle, closes_a_valid_handle_once_when_it_goes) {
    closed.clear();
    {
        const counted_handle h(7);
        EXPECT_TRUE(h.valid());
        EXPECT_EQ(h.get(), 7);
        EXPECT_TRUE(closed.empty());
    }
    EXPECT_EQ(closed, std::vector<int>{7});
}

TEST(scoped_handle, leaves_the_value_that_holds_nothing_unclosed) {
    closed.clear();
    {
        const counted_handle h(-1);
        EXPECT_FALSE(h.valid());
    }
    EXPECT_TRUE(closed.empty());
}

}  // namespace

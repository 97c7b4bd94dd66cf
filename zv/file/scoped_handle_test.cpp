/*
 * Runs scoped_handle with closers that append what they are given to a vector, so a test can
 * compare which handles were closed, how often and in what order. The vectors are shared by the
 * tests, so each test clears what it uses first. Inner blocks end the owners' lives before the
 * final comparison.
 */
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
    // Comparing the whole vector also catches a second close, which would give {7, 7}.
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

TEST(scoped_handle, release_gives_the_handle_up_unclosed) {
    closed.clear();
    int released = 0;
    {
        counted_handle h(7);
        // release leaves -1 behind, so the destructor's reset finds nothing valid to close.
        released = h.release();
        EXPECT_FALSE(h.valid());
    }
    EXPECT_EQ(released, 7);
    EXPECT_TRUE(closed.empty());
}

TEST(scoped_handle, reset_closes_the_old_handle_and_holds_the_new_one) {
    closed.clear();
    {
        counted_handle h;
        EXPECT_FALSE(h.valid());
        h.reset(7);
        EXPECT_TRUE(closed.empty());
        h.reset(8);
        EXPECT_EQ(closed, std::vector<int>{7});
        EXPECT_EQ(h.get(), 8);
        // Closes 8 and leaves -1, so the destructor adds no third entry.
        h.reset();
        EXPECT_FALSE(h.valid());
    }
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(closed, (std::vector<int>{7, 8}));
}

void close_counted(int h) { closed.push_back(h); }
// Only its address matters: a pointer that is not null and so must be closed.
int pointee = 0;
std::vector<int*> closed_pointers;
void close_pointer(int* p) { closed_pointers.push_back(p); }

TEST(closed_by, its_closer_and_the_value_that_holds_nothing) {
    using number = zv::file::scoped_handle<zv::file::closed_by<int, close_counted>>;
    using pointer = zv::file::scoped_handle<zv::file::closed_by<int*, close_pointer, 0>>;
    closed.clear();
    closed_pointers.clear();
    {
        // closed_by takes -1 as its default for nothing held; the pointer kind passes 0, which
        // becomes a null pointer.
        const number none(-1);
        const number one(3);
        const pointer no_pointer(nullptr);
        const pointer a_pointer(&pointee);
        EXPECT_FALSE(none.valid());
        EXPECT_FALSE(no_pointer.valid());
        EXPECT_FALSE(pointer().valid());
    }
    EXPECT_EQ(closed, std::vector<int>{3});
    EXPECT_EQ(closed_pointers, std::vector<int*>{&pointee});
}

}  // namespace

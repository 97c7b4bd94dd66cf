// The user.DOSATTRIB overlay: decoded values laid over the ordinary record as each
// writer's clients are told. No file system involved.
#include "platform/posix/dosattrib/dosattrib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>

#include "platform/posix/dosattrib/dosattrib_values.h"

namespace {

using platform::posix::decode_dosattrib;
using platform::posix::dosattrib;
using platform::posix::dosattrib_form;
using platform::posix::overlay_dosattrib;
using namespace dosattrib_values;

// An ordinary record as the Linux table gives it, its times set apart.
WIN32_FIND_DATAW ordinary(DWORD attributes) {
    // Braces zero the whole record, so a field not set below starts at 0 rather than at stack
    // garbage.
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = attributes;
    // The low word comes first in a FILETIME, so {11, 0} is the count 11. With three different
    // counts, a time written to the wrong field shows up in a comparison.
    data.ftCreationTime = {11, 0};
    data.ftLastAccessTime = {22, 0};
    data.ftLastWriteTime = {33, 0};
    // The overlay has no business with the size; 5 is here only so that a stray write to it can be
    // noticed.
    data.nFileSizeLow = 5;
    return data;
}

// Leaving out the creation time, or passing 0, builds a body that reports none. Version 5 merely
// completes the value: the overlay looks at the form, the attributes and the creation time, not at
// the version.
dosattrib body(DWORD attributes, std::uint64_t creation_time = 0) {
    dosattrib d;
    d.form = dosattrib_form::body;
    d.version = 5;
    d.attributes = attributes;
    // Same rule as the decoder, which never reports a creation time of 0.
    d.has_creation_time = creation_time != 0;
    d.creation_time = creation_time;
    return d;
}

// Version and creation time keep their defaults, as they do when decode_text fills a value.
dosattrib text(DWORD attributes) {
    dosattrib d;
    d.form = dosattrib_form::text;
    d.attributes = attributes;
    return d;
}

dosattrib of_form(dosattrib_form form) {
    dosattrib d;
    d.form = form;
    // 0x27 is READONLY, HIDDEN, SYSTEM and ARCHIVE together. The overlay must ignore it for these
    // forms: laid over 0x21 it would give 0x27, so a missing early return fails the row.
    d.attributes = 0x27;
    return d;
}

// The overlay asks a mode only whether it is a regular file, which decides whether NORMAL may be
// given. The permission bits change nothing there; a read-only file is told by the 0x01 already in
// its ordinary word.
constexpr mode_t file = S_IFREG | 0644, read_only_file = S_IFREG | 0444, directory = S_IFDIR | 0755,
                 link = S_IFLNK | 0777, fifo = S_IFIFO | 0644;

// A body replaces the bits in 0x27 and leaves the rest: 0x4A20 without them is 0x4A00, and a body
// of 0x01 makes it 0x4A01. Text can only add 0x02 and 0x04. NORMAL, 0x80, appears only when a
// regular file ends up with 0.
TEST(overlay_dosattrib, the_attribute_word_as_each_writers_clients_are_told) {
    const struct {
        const char* row;
        // Matters to body rows alone: the body clears the ordinary HIDDEN bit, so a dot name has
        // to bring it back. For ".f", 0x22 drops to 0, then 0x20 from the body and 0x02 from the
        // name give 0x22 again.
        std::string name;
        mode_t mode;
        DWORD ordinary;
        dosattrib value;
        DWORD expected;
    } cases[] = {
        {"body: hidden file", "f", file, 0x20, body(0x22), 0x22},
        {"body: system file", "f", file, 0x20, body(0x24), 0x24},
        {"body: read-only file whose mode is writable", "f", file, 0x20, body(0x21), 0x21},
        {"body: ARCHIVE cleared leaves NORMAL", "f", file, 0x20, body(0x00), 0x80},
        {"body: read-only mode, READONLY not in the body", "f", read_only_file, 0x21, body(0x20), 0x20},
        {"body: read-only mode, nothing in the body: NORMAL", "f", read_only_file, 0x21, body(0x00), 0x80},
        {"body: hidden system folder", "d", directory, 0x10, body(0x16), 0x16},
        {"body: a folder with nothing set stays a folder", "d", directory, 0x10, body(0x00), 0x10},
        {"body: DIRECTORY in a file's body is not taken", "f", file, 0x20, body(0x30), 0x20},
        {"body: no DIRECTORY in a folder's body, still a folder", "d", directory, 0x10, body(0x02), 0x12},
        {"body: a dot name is hidden all the same", ".f", file, 0x22, body(0x20), 0x22},
        {"body: a dot name with nothing set is hidden, not NORMAL", ".f", file, 0x22, body(0x00), 0x02},
        {"body: dot is not hidden", ".", directory, 0x10, body(0x10), 0x10},
        {"body: dot dot is not hidden", "..", directory, 0x10, body(0x10), 0x10},
        {"body: other bits of the body are not taken", "f", file, 0x20, body(0xFFFFFFD8), 0x80},
        {"body: other bits of the table stay", "f", file, 0x4A20, body(0x01), 0x4A01},
        {"body: a sparse file with nothing set is not NORMAL", "f", file, 0x220, body(0x00), 0x200},
        {"body: a link is never NORMAL", "l", link, 0x400, body(0x00), 0x400},
        {"body: a FIFO is never NORMAL", "p", fifo, 0x40, body(0x00), 0x40},
        {"text: hidden", "f", file, 0x20, text(0x2), 0x22},
        {"text: hidden and system", "f", file, 0x20, text(0x6), 0x26},
        {"text: only HIDDEN and SYSTEM are taken", "f", file, 0x20, text(0xFFFFFFF9), 0x20},
        {"text: READONLY stays the mode's", "f", read_only_file, 0x21, text(0x4), 0x25},
        {"text: 0 clears nothing", ".f", file, 0x22, text(0x0), 0x22},
        {"text: hidden folder", "d", directory, 0x10, text(0x2), 0x12},
        {"malformed: the ordinary record", "f", file, 0x21, of_form(dosattrib_form::malformed), 0x21},
        {"none: the ordinary record", "f", file, 0x20, of_form(dosattrib_form::none), 0x20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The overlay changes the record in place, so each row needs a fresh one.
        WIN32_FIND_DATAW data = ordinary(c.ordinary);
        overlay_dosattrib(c.value, c.name, c.mode, data);
        EXPECT_EQ(data.dwFileAttributes, c.expected);
        EXPECT_EQ(filetime_value(data.ftLastAccessTime), 22);
        EXPECT_EQ(filetime_value(data.ftLastWriteTime), 33);
        EXPECT_EQ(data.nFileSizeLow, 5u);
    }
}

// Only a body that has a creation time may replace the ordinary 11; every other row must find 11
// untouched.
TEST(overlay_dosattrib, the_creation_time_where_samba_reports_it) {
    const struct {
        const char* row;
        dosattrib value;
        // Signed, to match what filetime_value is compared with: a count with all 64 bits set
        // reads as -1.
        long long expected;
    } cases[] = {
        {"a body's creation time", body(0x20, in_2001), static_cast<long long>(in_2001)},
        {"a body without one keeps the birth time", body(0x20), 11},
        {"text keeps the birth time", text(0x2), 11},
        {"malformed keeps the birth time", of_form(dosattrib_form::malformed), 11},
        {"the largest FILETIME", body(0x20, 0x7FFFFFFFFFFFFFFF), 0x7FFFFFFFFFFFFFFF},
        // ksmbd stores -1 where a client set so: a count the record holds, not a time converted.
        {"beyond it, held as it is", body(0x20, 0xFFFFFFFFFFFFFFFF), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        WIN32_FIND_DATAW data = ordinary(0x20);
        overlay_dosattrib(c.value, "f", file, data);
        EXPECT_EQ(filetime_value(data.ftCreationTime), c.expected);
    }
}

// From the bytes on disk to the record, as the listing puts them together.
TEST(overlay_dosattrib, decoded_values_through_to_the_record) {
    WIN32_FIND_DATAW data = ordinary(0x20);
    // The empty string ends at 0, so the version is at 2, its copy at 4 and the body at 8. The
    // flags 0x11 include 0x10, which makes the creation time count.
    overlay_dosattrib(decode_dosattrib(hex_bytes("00 00 0500 0500 0000 11000000 00000000 " T2001)), "f", file, data);
    // ARCHIVE goes because the body lacks it, and the regular file left with 0 becomes NORMAL.
    EXPECT_EQ(data.dwFileAttributes, 0x80u);
    EXPECT_EQ(filetime_value(data.ftCreationTime), static_cast<long long>(in_2001));

    data = ordinary(0x21);
    // Without its first byte the value has 0x0500 at offset 2 and 0 at offset 4. The version and
    // its copy differ, so it is malformed and the record must stay as it was.
    overlay_dosattrib(decode_dosattrib(version_5.substr(1)), "f", read_only_file, data);
    EXPECT_EQ(data.dwFileAttributes, 0x21u);
    EXPECT_EQ(filetime_value(data.ftCreationTime), 11);
}

}  // namespace

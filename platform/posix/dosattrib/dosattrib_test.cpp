// The user.DOSATTRIB decoder and overlay from values as Samba and Wine write them,
// and from values neither writes: no file system involved.
#include "platform/posix/dosattrib/dosattrib.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

using platform::posix::decode_dosattrib;
using platform::posix::dosattrib;
using platform::posix::dosattrib_form;
using platform::posix::overlay_dosattrib;

// Bytes from hex digits; blanks between them are for the reader.
std::string bytes(const char* hex) {
    std::string out;
    int high = -1;
    for (const char* p = hex; *p != '\0'; ++p) {
        if (*p == ' ') continue;
        const int digit = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out += static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    return out;
}

long long value(const FILETIME& t) {
    return static_cast<long long>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
}

// 2001-01-01 00:00:00 UTC as a FILETIME count, little-endian in the values below.
constexpr std::uint64_t in_2001 = 126227808000000000;
#define T2001 "00c09dc88573c001"
// A change time 500 ns later, where a version holds one beside the creation time.
#define CHANGED "05c09dc88573c001"

const std::string version_5 = bytes("00 00 0500 0500 0000 11000000 20000000 e7adc783888ddd01");

struct decode_case {
    const char* row;
    std::string value;
    dosattrib_form form;
    DWORD attributes;
    std::uint16_t version;
    bool has_creation_time;
    std::uint64_t creation_time;
};

TEST(decode_dosattrib, each_version_of_the_body_and_the_text) {
    const decode_case cases[] = {
        {"version 5 as Samba 4.17 writes it for a file", version_5, dosattrib_form::body, 0x20, 5, true,
         0x01dd8d8883c7ade7},
        {"version 5, creation time not flagged valid",
         bytes("00 00 0500 0500 0000 01000000 22000000 e7adc783888ddd01"), dosattrib_form::body, 0x22, 5, false, 0},
        {"version 5, creation time flagged but 0", bytes("00 00 0500 0500 0000 11000000 21000000 0000000000000000"),
         dosattrib_form::body, 0x21, 5, false, 0},
        {"version 5, attributes not flagged valid: still the attribute word",
         bytes("00 00 0500 0500 0000 10000000 24000000 " T2001), dosattrib_form::body, 0x24, 5, true, in_2001},
        {"version 4: the creation time, not the itime before it",
         bytes("00 00 0400 0400 0000 11000000 22000000 0807060504030201 " T2001), dosattrib_form::body, 0x22, 4,
         true, in_2001},
        {"version 4, creation time not flagged valid",
         bytes("00 00 0400 0400 0000 41000000 22000000 0807060504030201 " T2001), dosattrib_form::body, 0x22, 4,
         false, 0},
        {"version 3 with the old string: the creation time, not the change time",
         bytes("3078323100 00 0300 0300 0000 11000000 21000000 00000000 0500000000000000 0010000000000000 " T2001
               " " CHANGED),
         dosattrib_form::body, 0x21, 3, true, in_2001},
        {"version 3, creation time not flagged valid",
         bytes("00 00 0300 0300 0000 01000000 21000000 00000000 0500000000000000 0010000000000000 " T2001 " " CHANGED),
         dosattrib_form::body, 0x21, 3, false, 0},
        {"version 2: the attribute word, never its creation time",
         bytes("00 00 0200 0200 0000 01000000 13000000 00000000 0500000000000000 0010000000000000 " T2001 " " CHANGED
               " " CHANGED " 7800"),
         dosattrib_form::body, 0x13, 2, false, 0},
        {"version 2 with an empty name",
         bytes("00 00 0200 0200 0000 00000000 02000000 00000000 0500000000000000 0010000000000000 " T2001 " " CHANGED
               " " CHANGED " 00"),
         dosattrib_form::body, 0x02, 2, false, 0},
        {"version 1: the creation time without valid flags",
         bytes("00 00 0100 0100 0000 24000000 00000000 0500000000000000 0010000000000000 " T2001 " " CHANGED),
         dosattrib_form::body, 0x24, 1, true, in_2001},
        {"version 1, creation time 0",
         bytes("00 00 0100 0100 0000 24000000 00000000 0500000000000000 0010000000000000 0000000000000000 " CHANGED),
         dosattrib_form::body, 0x24, 1, false, 0},
        // The string's length moves the version to the next 2-byte boundary, the body to the next 4-byte one.
        {"string of 2 bytes and its NUL: version at 3 + 1",
         bytes("307800 00 0500 0500 11000000 22000000 " T2001), dosattrib_form::body, 0x22, 5, true, in_2001},
        {"string of 3 bytes and its NUL: version at 4, body at 8",
         bytes("30783200 0500 0500 11000000 22000000 " T2001), dosattrib_form::body, 0x22, 5, true, in_2001},
        {"string of 5 bytes and its NUL: version at 6, body at 12",
         bytes("307832323200 0500 0500 0000 11000000 22000000 " T2001), dosattrib_form::body, 0x22, 5, true, in_2001},
        {"string of 6 bytes and its NUL: version at 8, body at 12",
         bytes("30783232323200 00 0500 0500 11000000 22000000 " T2001), dosattrib_form::body, 0x22, 5, true,
         in_2001},
        {"padding bytes need not be 0", bytes("00 ff 0500 0500 ffff 11000000 22000000 " T2001), dosattrib_form::body,
         0x22, 5, true, in_2001},
        {"bytes after the body", version_5 + "trailing", dosattrib_form::body, 0x20, 5, true, 0x01dd8d8883c7ade7},
        {"the largest creation time", bytes("00 00 0500 0500 0000 11000000 20000000 ffffffffffffffff"),
         dosattrib_form::body, 0x20, 5, true, 0xFFFFFFFFFFFFFFFF},
        {"all 32 bits of the attribute word", bytes("00 00 0500 0500 0000 01000000 ffffffff 0000000000000000"),
         dosattrib_form::body, 0xFFFFFFFF, 5, false, 0},

        {"text as Wine writes it: hidden", "0x2", dosattrib_form::text, 0x2, 0, false, 0},
        {"text: hidden and system", "0x6", dosattrib_form::text, 0x6, 0, false, 0},
        {"text with one NUL after it", std::string("0x24\0", 5), dosattrib_form::text, 0x24, 0, false, 0},
        {"text with upper-case digits", "0xFFFFFFFF", dosattrib_form::text, 0xFFFFFFFF, 0, false, 0},
        {"text with leading zeros", "0x00000000000000002", dosattrib_form::text, 0x2, 0, false, 0},
        {"text of 0", "0x0", dosattrib_form::text, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const dosattrib d = decode_dosattrib(c.value);
        EXPECT_EQ(d.form, c.form);
        EXPECT_EQ(d.attributes, c.attributes);
        EXPECT_EQ(d.version, c.version);
        EXPECT_EQ(d.has_creation_time, c.has_creation_time);
        EXPECT_EQ(d.creation_time, c.creation_time);
    }
}

// Each next to what would make it well formed, so each check is the one that refuses it.
TEST(decode_dosattrib, refuses_what_neither_writer_writes) {
    const struct {
        const char* row;
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"one NUL", std::string(1, '\0')},
        {"one digit", "0"},
        {"the string and its NUL alone, no version", std::string("\0\0", 2)},
        {"the version without its copy", bytes("00 00 0500")},
        {"the version's copy differs", bytes("00 00 0500 0400 0000 11000000 20000000 e7adc783888ddd01")},
        {"the version's copy differs in its high byte", bytes("00 00 0500 0501 0000 11000000 20000000 e7adc783888ddd01")},
        {"version 0", bytes("00 00 0000 0000 0000 11000000 20000000 e7adc783888ddd01")},
        {"version 6", bytes("00 00 0600 0600 0000 11000000 20000000 e7adc783888ddd01")},
        {"version 0xFFFF, which is the text's own", bytes("00 00 ffff ffff 0000 11000000 20000000 e7adc783888ddd01")},
        {"version 5 one byte short", version_5.substr(0, version_5.size() - 1)},
        {"version 5 without its padding", bytes("00 00 0500 0500 11000000 20000000 e7adc783888ddd01")},
        {"version 5, the body cut before it starts", bytes("00 00 0500 0500 00")},
        {"version 4 one byte short", bytes("00 00 0400 0400 0000 11000000 22000000 0807060504030201 00c09dc88573c0")},
        {"version 3 one byte short",
         bytes("00 00 0300 0300 0000 11000000 21000000 00000000 0500000000000000 0010000000000000 " T2001
               " 05c09dc88573c0")},
        {"version 1 one byte short",
         bytes("00 00 0100 0100 0000 24000000 00000000 0500000000000000 0010000000000000 " T2001 " 05c09dc88573c0")},
        {"version 2 whose name has no NUL",
         bytes("00 00 0200 0200 0000 01000000 13000000 00000000 0500000000000000 0010000000000000 " T2001 " " CHANGED
               " " CHANGED " 7878")},
        {"version 2 without its name",
         bytes("00 00 0200 0200 0000 01000000 13000000 00000000 0500000000000000 0010000000000000 " T2001 " " CHANGED
               " " CHANGED)},
        {"a string with no NUL", "0x2 and more"},
        {"binary bytes with no NUL", bytes("0501 0501 11223344 20212223")},
        {"text: 0x alone", "0x"},
        {"text: 0x and a NUL", std::string("0x\0", 3)},
        {"text with two NULs after it", std::string("0x2\0\0", 5)},
        {"text with a NUL inside it", std::string("0x2\0" "2", 5)},
        {"text: not a hex digit", "0x2g"},
        {"text: a blank after it", "0x2 "},
        {"text: a blank before it", " 0x2"},
        {"text: a sign", "0x-2"},
        {"text: upper-case X", "0X2"},
        {"text: no 0x", "22"},
        {"text: more than 32 bits", "0x100000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const dosattrib d = decode_dosattrib(c.value);
        EXPECT_EQ(d.form, dosattrib_form::malformed);
        EXPECT_EQ(d.attributes, 0u);
        EXPECT_FALSE(d.has_creation_time);
    }
}

// Values of the sizes a read can hand over: nothing, one byte, one byte short of
// the 256-byte buffer, and more than it holds.
TEST(decode_dosattrib, values_of_0_1_255_and_300_bytes) {
    const struct {
        const char* row;
        std::string value;
        dosattrib_form form;
        DWORD attributes;
    } cases[] = {
        {"0 bytes", "", dosattrib_form::malformed, 0},
        {"1 byte: a NUL", std::string(1, '\0'), dosattrib_form::malformed, 0},
        {"1 byte: a digit", "2", dosattrib_form::malformed, 0},
        {"255 bytes: version 5 and trailing bytes", version_5 + std::string(255 - version_5.size(), '\x5a'),
         dosattrib_form::body, 0x20},
        {"255 bytes: text", "0x" + std::string(252, '0') + "7", dosattrib_form::text, 0x7},
        {"255 bytes: a string filling the value", std::string(254, 'a') + '\0', dosattrib_form::malformed, 0},
        {"255 bytes of 0xFF", std::string(255, '\xff'), dosattrib_form::malformed, 0},
        {"300 bytes: version 5 and trailing bytes", version_5 + std::string(300 - version_5.size(), '\0'),
         dosattrib_form::body, 0x20},
        {"300 bytes: a 278-byte string, then version 5",
         std::string(278, 'a') + bytes("00 00 0500 0500 11000000 27000000 " T2001), dosattrib_form::body, 0x27},
        {"300 bytes: text", "0x" + std::string(297, '0') + "2", dosattrib_form::text, 0x2},
        {"300 bytes of NUL", std::string(300, '\0'), dosattrib_form::malformed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const dosattrib d = decode_dosattrib(c.value);
        EXPECT_EQ(d.form, c.form);
        EXPECT_EQ(d.attributes, c.attributes);
    }
}

// An ordinary record as the Linux table gives it, its times set apart.
WIN32_FIND_DATAW ordinary(DWORD attributes) {
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = attributes;
    data.ftCreationTime = {11, 0};
    data.ftLastAccessTime = {22, 0};
    data.ftLastWriteTime = {33, 0};
    data.nFileSizeLow = 5;
    return data;
}

dosattrib body(DWORD attributes, std::uint64_t creation_time = 0) {
    dosattrib d;
    d.form = dosattrib_form::body;
    d.version = 5;
    d.attributes = attributes;
    d.has_creation_time = creation_time != 0;
    d.creation_time = creation_time;
    return d;
}

dosattrib text(DWORD attributes) {
    dosattrib d;
    d.form = dosattrib_form::text;
    d.attributes = attributes;
    return d;
}

dosattrib of_form(dosattrib_form form) {
    dosattrib d;
    d.form = form;
    d.attributes = 0x27;
    return d;
}

constexpr mode_t file = S_IFREG | 0644, read_only_file = S_IFREG | 0444, directory = S_IFDIR | 0755,
                 link = S_IFLNK | 0777, fifo = S_IFIFO | 0644;

TEST(overlay_dosattrib, the_attribute_word_as_each_writers_clients_are_told) {
    const struct {
        const char* row;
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
        WIN32_FIND_DATAW data = ordinary(c.ordinary);
        overlay_dosattrib(c.value, c.name, c.mode, data);
        EXPECT_EQ(data.dwFileAttributes, c.expected);
        EXPECT_EQ(value(data.ftLastAccessTime), 22);
        EXPECT_EQ(value(data.ftLastWriteTime), 33);
        EXPECT_EQ(data.nFileSizeLow, 5u);
    }
}

TEST(overlay_dosattrib, the_creation_time_where_samba_reports_it) {
    const struct {
        const char* row;
        dosattrib value;
        long long expected;
    } cases[] = {
        {"a body's creation time", body(0x20, in_2001), static_cast<long long>(in_2001)},
        {"a body without one keeps the birth time", body(0x20), 11},
        {"text keeps the birth time", text(0x2), 11},
        {"malformed keeps the birth time", of_form(dosattrib_form::malformed), 11},
        {"the largest FILETIME", body(0x20, 0x7FFFFFFFFFFFFFFF), 0x7FFFFFFFFFFFFFFF},
        {"beyond it saturates", body(0x20, 0xFFFFFFFFFFFFFFFF), 0x7FFFFFFFFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        WIN32_FIND_DATAW data = ordinary(0x20);
        overlay_dosattrib(c.value, "f", file, data);
        EXPECT_EQ(value(data.ftCreationTime), c.expected);
    }
}

// From the bytes on disk to the record, as the listing puts them together.
TEST(overlay_dosattrib, decoded_values_through_to_the_record) {
    WIN32_FIND_DATAW data = ordinary(0x20);
    overlay_dosattrib(decode_dosattrib(bytes("00 00 0500 0500 0000 11000000 00000000 " T2001)), "f", file, data);
    EXPECT_EQ(data.dwFileAttributes, 0x80u);
    EXPECT_EQ(value(data.ftCreationTime), static_cast<long long>(in_2001));

    data = ordinary(0x21);
    overlay_dosattrib(decode_dosattrib(version_5.substr(1)), "f", read_only_file, data);
    EXPECT_EQ(data.dwFileAttributes, 0x21u);
    EXPECT_EQ(value(data.ftCreationTime), 11);
}

}  // namespace

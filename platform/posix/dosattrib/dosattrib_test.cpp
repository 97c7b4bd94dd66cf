// The user.DOSATTRIB decoder from values as Samba and Wine write them, and from values
// neither writes: no file system involved.
#include "platform/posix/dosattrib/dosattrib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>

#include "platform/posix/dosattrib/dosattrib_values.h"

namespace {

using platform::posix::decode_dosattrib;
using platform::posix::dosattrib;
using platform::posix::dosattrib_form;
using namespace dosattrib_values;

// One input and the complete result expected of it. Fields that a form does not fill are listed
// with their defaults, so a value leaking into them fails the row too.
struct decode_case {
    const char* row;
    // A std::string because the values contain NULs. Built from a plain literal it would stop at
    // the first one, which is why rows with NULs use hex_bytes or give a length.
    std::string value;
    dosattrib_form form;
    // The decoder hands on the whole word, up to 0xFFFFFFFF. Dropping the bits a writer does not
    // own is left to overlay_dosattrib.
    DWORD attributes;
    // Text has no version, so its rows expect 0.
    std::uint16_t version;
    // False for three separate reasons: the body is version 2, its valid flags lack 0x10 (0x41 &
    // 0x10 is 0), or the stored count is 0. Version 1 has no flags, so only the count decides
    // there.
    bool has_creation_time;
    // Stored low byte first: the bytes e7 ad c7 83 88 8d dd 01 are 0x01dd8d8883c7ade7. It stays 0
    // whenever the time is not reported.
    std::uint64_t creation_time;
};

// Text is tried before a body, and a body's string may itself begin with "0x". The bytes 30 78 32
// 00 followed by a version fail as text at the NUL, which is no hex digit, and are then decoded as
// a body. The time fields beside the creation time hold other values, so a wrong offset in a
// layout gives a wrong count instead of passing by chance.
TEST(decode_dosattrib, each_version_of_the_body_and_the_text) {
    // Leading zeros are fine in text because the limit is on the number, not on the count of
    // digits: seventeen digits ending in 2 are still 2.
    const decode_case cases[] = {
        {"version 5 as Samba 4.17 writes it for a file", version_5, dosattrib_form::body, 0x20, 5, true,
         0x01dd8d8883c7ade7},
        {"version 5, creation time not flagged valid",
         hex_bytes("00 00 0500 0500 0000 01000000 22000000 e7adc783888ddd01"), dosattrib_form::body, 0x22, 5, false, 0},
        {"version 5, creation time flagged but 0", hex_bytes("00 00 0500 0500 0000 11000000 21000000 0000000000000000"),
         dosattrib_form::body, 0x21, 5, false, 0},
        {"version 5, attributes not flagged valid: still the attribute word",
         hex_bytes("00 00 0500 0500 0000 10000000 24000000 " T2001), dosattrib_form::body, 0x24, 5, true, in_2001},
        {"version 4: the creation time, not the itime before it",
         hex_bytes("00 00 0400 0400 0000 11000000 22000000 0807060504030201 " T2001), dosattrib_form::body, 0x22, 4,
         true, in_2001},
        {"version 4, creation time not flagged valid",
         hex_bytes("00 00 0400 0400 0000 41000000 22000000 0807060504030201 " T2001), dosattrib_form::body, 0x22, 4,
         false, 0},
        {"version 3 with the old string: the creation time, not the change time",
         hex_bytes("3078323100 00 0300 0300 0000 11000000 21000000 00000000 0500000000000000 0010000000000000 " T2001
                   " " CHANGED),
         dosattrib_form::body, 0x21, 3, true, in_2001},
        {"version 3, creation time not flagged valid",
         hex_bytes("00 00 0300 0300 0000 01000000 21000000 00000000 0500000000000000 0010000000000000 " T2001
                   " " CHANGED),
         dosattrib_form::body, 0x21, 3, false, 0},
        {"version 2: the attribute word, never its creation time",
         hex_bytes("00 00 0200 0200 0000 01000000 13000000 00000000 0500000000000000 0010000000000000 " T2001
                   " " CHANGED " " CHANGED " 7800"),
         dosattrib_form::body, 0x13, 2, false, 0},
        {"version 2 with an empty name",
         hex_bytes("00 00 0200 0200 0000 00000000 02000000 00000000 0500000000000000 0010000000000000 " T2001
                   " " CHANGED " " CHANGED " 00"),
         dosattrib_form::body, 0x02, 2, false, 0},
        {"version 1: the creation time without valid flags",
         hex_bytes("00 00 0100 0100 0000 24000000 00000000 0500000000000000 0010000000000000 " T2001 " " CHANGED),
         dosattrib_form::body, 0x24, 1, true, in_2001},
        {"version 1, creation time 0",
         hex_bytes(
             "00 00 0100 0100 0000 24000000 00000000 0500000000000000 0010000000000000 0000000000000000 " CHANGED),
         dosattrib_form::body, 0x24, 1, false, 0},
        // The string's length moves the version to the next 2-byte boundary, the body to the next 4-byte one.
        {"string of 2 bytes and its NUL: version at 3 + 1", hex_bytes("307800 00 0500 0500 11000000 22000000 " T2001),
         dosattrib_form::body, 0x22, 5, true, in_2001},
        {"string of 3 bytes and its NUL: version at 4, body at 8",
         hex_bytes("30783200 0500 0500 11000000 22000000 " T2001), dosattrib_form::body, 0x22, 5, true, in_2001},
        {"string of 5 bytes and its NUL: version at 6, body at 12",
         hex_bytes("307832323200 0500 0500 0000 11000000 22000000 " T2001), dosattrib_form::body, 0x22, 5, true,
         in_2001},
        {"string of 6 bytes and its NUL: version at 8, body at 12",
         hex_bytes("30783232323200 00 0500 0500 11000000 22000000 " T2001), dosattrib_form::body, 0x22, 5, true,
         in_2001},
        {"padding bytes need not be 0", hex_bytes("00 ff 0500 0500 ffff 11000000 22000000 " T2001),
         dosattrib_form::body, 0x22, 5, true, in_2001},
        {"bytes after the body", version_5 + "trailing", dosattrib_form::body, 0x20, 5, true, 0x01dd8d8883c7ade7},
        {"the largest creation time", hex_bytes("00 00 0500 0500 0000 11000000 20000000 ffffffffffffffff"),
         dosattrib_form::body, 0x20, 5, true, 0xFFFFFFFFFFFFFFFF},
        {"all 32 bits of the attribute word", hex_bytes("00 00 0500 0500 0000 01000000 ffffffff 0000000000000000"),
         dosattrib_form::body, 0xFFFFFFFF, 5, false, 0},

        {"text as Wine writes it: hidden", "0x2", dosattrib_form::text, 0x2, 0, false, 0},
        {"text: hidden and system", "0x6", dosattrib_form::text, 0x6, 0, false, 0},
        {"text with one NUL after it", std::string("0x24\0", 5), dosattrib_form::text, 0x24, 0, false, 0},
        {"text with upper-case digits", "0xFFFFFFFF", dosattrib_form::text, 0xFFFFFFFF, 0, false, 0},
        {"text with leading zeros", "0x00000000000000002", dosattrib_form::text, 0x2, 0, false, 0},
        {"text of 0", "0x0", dosattrib_form::text, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        // Puts the row's description into a failure message, since all rows share the same checks
        // below.
        SCOPED_TRACE(c.row);
        // The result holds numbers and flags only, no view into the input, so it does not depend
        // on the row's string afterwards.
        const dosattrib d = decode_dosattrib(c.value);
        EXPECT_EQ(d.form, c.form);
        EXPECT_EQ(d.attributes, c.attributes);
        // Tells apart bodies that would otherwise give equal results, as several versions here
        // hold the same attributes and time.
        EXPECT_EQ(d.version, c.version);
        EXPECT_EQ(d.has_creation_time, c.has_creation_time);
        EXPECT_EQ(d.creation_time, c.creation_time);
    }
}

// Each next to what would make it well formed, so each check is the one that refuses it.
TEST(decode_dosattrib, refuses_what_neither_writer_writes) {
    // The refusals come in the order of the decoder's checks on a body: the NUL, room for the
    // version, the equal copy, a known version, a whole body. Version 5 needs 16 bytes from offset
    // 8, so 23 bytes leave 15 and are refused. A value of 7 bytes ends before the body starts; it
    // must be caught before 8 is subtracted from its size, which would wrap to a huge number.
    const struct {
        const char* row;
        // For text, the last NUL is removed once, so a second one is met as a bad digit. The ninth
        // digit of 0x100000000 takes the number past 0xFFFFFFFF.
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"one NUL", std::string(1, '\0')},
        {"one digit", "0"},
        {"the string and its NUL alone, no version", std::string("\0\0", 2)},
        {"the version without its copy", hex_bytes("00 00 0500")},
        {"the version's copy differs", hex_bytes("00 00 0500 0400 0000 11000000 20000000 e7adc783888ddd01")},
        {"the version's copy differs in its high byte",
         hex_bytes("00 00 0500 0501 0000 11000000 20000000 e7adc783888ddd01")},
        {"version 0", hex_bytes("00 00 0000 0000 0000 11000000 20000000 e7adc783888ddd01")},
        {"version 6", hex_bytes("00 00 0600 0600 0000 11000000 20000000 e7adc783888ddd01")},
        {"version 0xFFFF, which is the text's own",
         hex_bytes("00 00 ffff ffff 0000 11000000 20000000 e7adc783888ddd01")},
        {"version 5 one byte short", version_5.substr(0, version_5.size() - 1)},
        {"version 5 without its padding", hex_bytes("00 00 0500 0500 11000000 20000000 e7adc783888ddd01")},
        {"version 5, the body cut before it starts", hex_bytes("00 00 0500 0500 00")},
        {"version 4 one byte short",
         hex_bytes("00 00 0400 0400 0000 11000000 22000000 0807060504030201 00c09dc88573c0")},
        {"version 3 one byte short",
         hex_bytes("00 00 0300 0300 0000 11000000 21000000 00000000 0500000000000000 0010000000000000 " T2001
                   " 05c09dc88573c0")},
        {"version 1 one byte short",
         hex_bytes("00 00 0100 0100 0000 24000000 00000000 0500000000000000 0010000000000000 " T2001
                   " 05c09dc88573c0")},
        {"version 2 whose name has no NUL",
         hex_bytes("00 00 0200 0200 0000 01000000 13000000 00000000 0500000000000000 0010000000000000 " T2001
                   " " CHANGED " " CHANGED " 7878")},
        {"version 2 without its name",
         hex_bytes("00 00 0200 0200 0000 01000000 13000000 00000000 0500000000000000 0010000000000000 " T2001
                   " " CHANGED " " CHANGED)},
        {"a string with no NUL", "0x2 and more"},
        {"binary bytes with no NUL", hex_bytes("0501 0501 11223344 20212223")},
        {"text: 0x alone", "0x"},
        {"text: 0x and a NUL", std::string("0x\0", 3)},
        {"text with two NULs after it", std::string("0x2\0\0", 5)},
        {"text with a NUL inside it", std::string("0x2\0"
                                                  "2",
                                                  5)},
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
        // Each of these values must fail both as text and as a body; passing either one would give
        // another form.
        const dosattrib d = decode_dosattrib(c.value);
        EXPECT_EQ(d.form, dosattrib_form::malformed);
        // A refused value must carry nothing over from a half-finished attempt: decode_dosattrib
        // starts again from an empty result before it marks it malformed.
        EXPECT_EQ(d.attributes, 0u);
        EXPECT_FALSE(d.has_creation_time);
    }
}

// Values of the sizes a read can hand over: nothing, one byte, one byte short of
// the 256-byte buffer, and more than it holds.
TEST(decode_dosattrib, values_of_0_1_255_and_300_bytes) {
    // The decoder has no size limit of its own; the 256 bytes belong to read_dosattrib, which
    // never passes on a longer value. The 300-byte rows show that length alone refuses nothing.
    // With a 278-byte string the NUL is at 278, the version at 280 and the body at 284, whose 16
    // bytes end exactly at 300.
    const struct {
        const char* row;
        std::string value;
        // Length does not rescue a bad value either. A 254-byte string and its NUL put the version
        // at 256, past the end of 255 bytes. In 300 NULs the version and its copy agree, but on 0,
        // which is no known version.
        dosattrib_form form;
        // Rows expected to be malformed list 0 here. The version and the creation time are left to
        // the tests above.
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
         std::string(278, 'a') + hex_bytes("00 00 0500 0500 11000000 27000000 " T2001), dosattrib_form::body, 0x27},
        {"300 bytes: text", "0x" + std::string(297, '0') + "2", dosattrib_form::text, 0x2},
        {"300 bytes of NUL", std::string(300, '\0'), dosattrib_form::malformed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The lengths with NULs inside survive because the string converts to a view with its
        // size, not by looking for a terminator.
        const dosattrib d = decode_dosattrib(c.value);
        EXPECT_EQ(d.form, c.form);
        EXPECT_EQ(d.attributes, c.attributes);
    }
}

}  // namespace

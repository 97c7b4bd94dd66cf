// The pure parts of listing a share: the path, the record, the errors, the
// credentials. The listing itself runs against a real server in tests/smb_share_test.py.
#include "platform/posix/smb.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/posix/utf8.h"

namespace {

using namespace platform::posix;

// Joins the two halves of a FILETIME into one count of 100 ns steps. The high half is widened
// before the shift, since shifting a 32-bit value by 32 is undefined.
long long value(const FILETIME& t) {
    return static_cast<long long>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
}

// Both kinds of separator count, also mixed as in "\/nas/music", and the case of "UNC" does not
// matter. A single leading separator, as in "/srv/music", leaves the path local.
TEST(share_path, names_a_share_where_windows_does) {
    const struct {
        const wchar_t* folder;
        bool share;
    } cases[] = {
        {L"\\\\nas\\music\\Rock", true},
        {L"//nas/music/Rock", true},
        {L"\\/nas/music", true},
        {L"\\\\?\\UNC\\nas\\music", true},
        {L"\\\\?\\unc/nas/music", true},
        {L"//?/UNC/nas/music", true},
        {L"\\\\", true},  // no server: a malformed share path, not a local one
        {L"\\\\?\\C:\\Music", false},
        {L"\\\\?\\UNCLE\\x", false},
        {L"\\\\.\\pipe\\x", false},
        {L"\\\\?", false},
        {L"\\\\.", false},
        {L"\\\\..\\x", true},  // a server named ".."; the server's answer decides
        {L"/srv/music", false},
        {L"\\srv\\music", false},
        {L"music", false},
        {L"C:\\Music", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16_to_utf8(c.folder));
        EXPECT_EQ(names_share(c.folder), c.share);
    }
}

// The encoding works on UTF-8 bytes, not on characters: U+00E9 becomes %C3%A9, and the surrogate
// pair D83D DE00 is joined into one code point of four bytes. A literal "%" becomes %25, so
// decoding gives the name back, and the "@" in the server's name becomes %40, so it does not split
// off a user.
TEST(share_path, becomes_the_url_of_the_folder_and_of_its_share) {
    const struct {
        const wchar_t* folder;
        const char* root;
        const char* url;
    } cases[] = {
        {L"\\\\nas\\music\\Rock", "smb://nas/music/", "smb://nas/music/Rock"},
        {L"//nas/music/Rock/", "smb://nas/music/", "smb://nas/music/Rock"},
        {L"\\\\?\\UNC\\nas\\music\\Rock\\Live", "smb://nas/music/", "smb://nas/music/Rock/Live"},
        {L"\\\\nas\\music", "smb://nas/music/", "smb://nas/music/"},
        {L"\\\\nas\\music\\", "smb://nas/music/", "smb://nas/music/"},
        {L"\\\\nas/music\\Rock//Live\\", "smb://nas/music/", "smb://nas/music/Rock/Live"},
        {L"\\\\nas\\music\\.\\Rock\\.", "smb://nas/music/", "smb://nas/music/Rock"},
        {L"\\\\nas\\music\\Rock\\..\\Jazz", "smb://nas/music/", "smb://nas/music/Jazz"},
        {L"\\\\nas\\music\\..\\..\\Jazz", "smb://nas/music/", "smb://nas/music/Jazz"},  // not above the share
        {L"\\\\nas\\music\\Rock\\..", "smb://nas/music/", "smb://nas/music/"},
        {L"\\\\127.0.0.1\\t\\", "smb://127.0.0.1/t/", "smb://127.0.0.1/t/"},
        // Every byte but the unreserved ones encoded: the library decodes them, and
        // "?", "#", ";", "@" and ":" would otherwise be read as parts of the URL.
        {L"\\\\nas\\my music\\Caf\u00e9 & 100% #1?;@:", "smb://nas/my%20music/",
         "smb://nas/my%20music/Caf%C3%A9%20%26%20100%25%20%231%3F%3B%40%3A"},
        {L"\\\\user@nas\\a~b_c-d.e", "smb://user%40nas/a~b_c-d.e/", "smb://user%40nas/a~b_c-d.e/"},
        {L"\\\\nas\\music\\\xD83D\xDE00", "smb://nas/music/", "smb://nas/music/%F0%9F%98%80"},
        {L"\\\\nas\\music\\bad \xDCFF", "smb://nas/music/", "smb://nas/music/bad%20%FF"},  // a lone surrogate: the byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16_to_utf8(c.folder));
        const std::optional<share_urls> urls = share_urls_of(c.folder);
        // Ends the test on an empty result, as the next lines read through the optional.
        ASSERT_TRUE(urls.has_value());
        EXPECT_EQ(urls->root, c.root);
        EXPECT_EQ(urls->folder, c.url);
    }
}

// Both names are required, and an empty one counts as missing. "\\nas\" splits into "nas" and "",
// so it fails like "\\nas", which has one component only.
TEST(share_path, without_a_server_or_a_share_names_nothing) {
    for (const wchar_t* folder : {L"\\\\", L"\\\\nas", L"\\\\nas\\", L"\\\\\\music", L"\\\\nas\\\\music",
                                  L"\\\\?\\UNC", L"\\\\?\\UNC\\", L"\\\\?\\UNC\\nas"}) {
        SCOPED_TRACE(utf16_to_utf8(folder));
        EXPECT_FALSE(share_urls_of(folder).has_value());
    }
}

// Builds a directory entry as the library would hand it over. The library's name fields are not
// const, hence the casts. The entry borrows both strings, so they must outlive it; the literals
// used here do. Members not set are zero, which for a time means the Unix epoch, not an unset
// time.
libsmb_file_info file_info(const char* name, const char* short_name, std::uint16_t attributes) {
    libsmb_file_info info{};
    info.name = const_cast<char*>(name);
    info.short_name = const_cast<char*>(short_name);
    info.attrs = attributes;
    return info;
}

TEST(share_record, is_what_the_server_reports) {
    libsmb_file_info info = file_info("a long file name.txt", "ALONGF~1.TXT", 0x27);
    info.size = 5368709123;  // 5 GiB and 3 bytes
    info.btime_ts = {979467630, 123456789};
    info.atime_ts = {-11644473600, 0};  // 1601-01-01, the first FILETIME
    info.mtime_ts = {1700000000, 999999999};
    info.ctime_ts = {1, 0};  // no field for the change time
    const WIN32_FIND_DATAW r = share_record(info);
    EXPECT_EQ(r.dwFileAttributes, 0x27u);
    // 5368709123 is 1 * 4294967296 + 1073741827, so the high half is 1 and the low half holds the
    // rest.
    EXPECT_EQ(r.nFileSizeHigh, 1u);
    EXPECT_EQ(r.nFileSizeLow, 1073741827u);
    // FILETIME counts from 1601, which is 11644473600 seconds before the Unix epoch. 979467630 +
    // 11644473600 = 12623941230 seconds, times 10000000, plus 1234567 steps from 123456789 ns.
    EXPECT_EQ(value(r.ftCreationTime), 126239412301234567);
    EXPECT_EQ(value(r.ftLastAccessTime), 0);
    // 999999999 ns gives 9999999 steps: the part below 100 ns is dropped, not rounded up into the
    // next second.
    EXPECT_EQ(value(r.ftLastWriteTime), 133444736009999999);
    EXPECT_EQ(r.dwReserved0, 0u);
    EXPECT_EQ(r.dwReserved1, 0u);
    // Building a wstring from the array stops at the terminator, so this also shows that the name
    // is terminated.
    EXPECT_EQ(std::wstring(r.cFileName), L"a long file name.txt");
    EXPECT_EQ(std::wstring(r.cAlternateFileName), L"ALONGF~1.TXT");
}

// An entry without attributes gets 0x80, while attributes that are present pass unchanged, even
// with all 16 bits set. A null short name and an empty one both give an empty field. The 16
// letters of the long short name are cut to 13, because the field has 14 units and the last is the
// terminator.
TEST(share_record, fills_in_what_the_server_leaves_out_as_windows_does) {
    const struct {
        const char* row;
        const char* name;
        const char* short_name;
        std::uint16_t attributes;
        DWORD expected_attributes;
        std::wstring expected_name, expected_short;
    } cases[] = {
        {"no attribute: NORMAL", "plain.txt", "", 0, 0x80, L"plain.txt", L""},
        {"a folder", "sub", nullptr, 0x10, 0x10, L"sub", L""},
        {"every bit the library passes", "x", "", 0xFFFF, 0xFFFF, L"x", L""},
        {"UTF-8 converted as a local name is", "caf\xC3\xA9 \xF0\x9F\x98\x80", "CAF~1", 0x20,
         0x20, L"caf\u00e9 \xD83D\xDE00", L"CAF~1"},
        {"bytes that are not UTF-8", "bad \xFF", "", 0x20, 0x20, L"bad \xDCFF", L""},
        {"a short name too long for its field is cut", "x", "ABCDEFGHIJKLMNOP", 0x20, 0x20, L"x",
         L"ABCDEFGHIJKLM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const WIN32_FIND_DATAW r = share_record(file_info(c.name, c.short_name, c.attributes));
        EXPECT_EQ(r.dwFileAttributes, c.expected_attributes);
        EXPECT_EQ(std::wstring(r.cFileName), c.expected_name);
        EXPECT_EQ(std::wstring(r.cAlternateFileName), c.expected_short);
    }
}

// The markers for "no time" sit in the nanoseconds beside 0 seconds, so they have to be recognised
// before any arithmetic, or they would come out near 1970. One second before 1601 would be
// negative and becomes 0. At the other end, 910692730086 + 11644473600 seconds is
// 9223372036860000000 steps, more than a signed 64-bit number holds, so the largest such number is
// expected.
TEST(share_record, a_time_the_server_leaves_unset_is_zero_and_one_out_of_range_saturates) {
    const struct {
        const char* row;
        timespec time;
        long long filetime;
    } cases[] = {
        {"unset: the library's UTIME_OMIT", {0, UTIME_OMIT}, 0},
        {"UTIME_NOW is no time either", {0, UTIME_NOW}, 0},
        {"the Unix epoch", {0, 0}, 116444736000000000},
        {"before 1601", {-11644473601, 0}, 0},
        {"after 30828", {910692730086, 0}, 9223372036854775807},
        {"100 ns kept, less dropped", {0, 199}, 116444736000000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        libsmb_file_info info = file_info("x", "", 0x20);
        // All three times get the same value, so one row checks the rule for each field.
        info.btime_ts = info.atime_ts = info.mtime_ts = c.time;
        const WIN32_FIND_DATAW r = share_record(info);
        EXPECT_EQ(value(r.ftCreationTime), c.filetime);
        EXPECT_EQ(value(r.ftLastAccessTime), c.filetime);
        EXPECT_EQ(value(r.ftLastWriteTime), c.filetime);
    }
}

// The first error is that of the folder, the second that of the share's root. ENOENT alone is
// ambiguous: with a root that opens (0) the folder is missing, with ENOENT for the root too the
// share is. EACCES is told apart in the same way, as a refused folder or a refused sign-in. Where
// the root failed for a network reason, that reason decides. Rows with -1 expect an answer from
// the first error alone.
TEST(share_error, is_the_one_windows_gives) {
    const struct {
        const char* row;
        int error, root_error;
        DWORD expected;
    } cases[] = {
        {"nothing listening", ECONNREFUSED, -1, ERROR_BAD_NETPATH},
        {"no answer in time", ETIMEDOUT, -1, ERROR_BAD_NETPATH},
        {"no route", EHOSTUNREACH, -1, ERROR_BAD_NETPATH},
        {"no network", ENETUNREACH, -1, ERROR_BAD_NETPATH},
        {"no such host", EINVAL, -1, ERROR_BAD_NETPATH},
        {"connection lost", ECONNRESET, -1, ERROR_NETNAME_DELETED},
        {"connection lost while writing", EPIPE, -1, ERROR_NETNAME_DELETED},
        {"connection aborted", ECONNABORTED, -1, ERROR_NETNAME_DELETED},
        {"connection reset by the network", ENETRESET, -1, ERROR_NETNAME_DELETED},
        {"no share", ENOENT, ENOENT, ERROR_BAD_NET_NAME},
        {"no folder in the share", ENOENT, 0, ERROR_PATH_NOT_FOUND},
        {"sign-in refused", EACCES, EACCES, ERROR_LOGON_FAILURE},
        {"sign-in refused, as EPERM", EPERM, EPERM, ERROR_LOGON_FAILURE},
        {"the folder refused", EACCES, 0, ERROR_ACCESS_DENIED},
        {"the root's probe lost the server", ENOENT, ECONNRESET, ERROR_NETNAME_DELETED},
        {"the root's probe timed out", EACCES, ETIMEDOUT, ERROR_BAD_NETPATH},
        {"a file", ENOTDIR, -1, ERROR_DIRECTORY},
        {"out of memory", ENOMEM, -1, ERROR_NOT_ENOUGH_MEMORY},
        {"anything else, as the local listing tells it", EIO, -1, ERROR_IO_DEVICE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(share_error(c.error, c.root_error), c.expected);
    }
}

// USER is split at its first "%", so "anna%50%off" gives the password "50%off". Credentials count
// as given only with both a name and a password, and "anna%" has one, though empty, while "anna"
// has none. Where they are not given, all three fields are expected empty, even if USER or PASSWD
// held something.
TEST(share_credentials, are_read_as_samba_clients_read_them) {
    const struct {
        const char* row;
        const char* user;
        const char* passwd;
        bool given;
        std::string domain, name, password;
    } cases[] = {
        {"name and password in USER", "anna%secret", nullptr, true, "", "anna", "secret"},
        {"password in PASSWD", "anna", "secret", true, "", "anna", "secret"},
        {"PASSWD wins over USER's", "anna%old", "new", true, "", "anna", "new"},
        {"the password may hold %", "anna%50%off", nullptr, true, "", "anna", "50%off"},
        {"an empty password, given", "anna%", nullptr, true, "", "anna", ""},
        {"a domain", "OFFICE\\anna%secret", nullptr, true, "OFFICE", "anna", "secret"},
        {"a domain with a slash", "OFFICE/anna", "secret", true, "OFFICE", "anna", "secret"},
        {"a login name alone: a guest", "anna", nullptr, false, "", "", ""},
        {"nothing: a guest", nullptr, nullptr, false, "", "", ""},
        {"a password without a name: a guest", nullptr, "secret", false, "", "", ""},
        {"no name before %: a guest", "%secret", nullptr, false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // A fresh object for each row, so that no field can pass on a value left by the row
        // before.
        share_credentials credentials;
        read_credentials(c.user, c.passwd, credentials);
        EXPECT_EQ(credentials.given, c.given);
        EXPECT_FALSE(credentials.too_long);
        // The std::string on the right makes this a comparison of text, not of addresses.
        EXPECT_EQ(credentials.domain, c.domain);
        EXPECT_EQ(credentials.user, c.name);
        EXPECT_EQ(credentials.password, c.password);
    }
}

// A field holds its terminator too, so a password of `field` characters is one too long and one of
// `field - 1` just fits. A shortened password would be a different one, so the whole set is
// refused and the password left empty.
TEST(share_credentials, too_long_for_their_fields_are_not_used_cut) {
    const std::string long_password(share_credentials::field, 'p');
    share_credentials credentials;
    read_credentials("anna", long_password.c_str(), credentials);
    EXPECT_TRUE(credentials.too_long);
    EXPECT_FALSE(credentials.given);
    EXPECT_EQ(credentials.password[0], '\0');
    const std::string fits(share_credentials::field - 1, 'p');
    // Reads into the same object again: a refused read must not keep a later one from succeeding.
    read_credentials("anna", fits.c_str(), credentials);
    EXPECT_TRUE(credentials.given);
    EXPECT_EQ(credentials.password, fits);
}

// The fields are filled first, and the ASSERT makes sure of it, as clearing an empty object would
// prove nothing.
TEST(share_credentials, clear_every_byte) {
    share_credentials credentials;
    read_credentials("OFFICE\\anna%secret", nullptr, credentials);
    ASSERT_TRUE(credentials.given);
    credentials.clear();
    EXPECT_FALSE(credentials.given);
    // Looks at the whole of each field, because a string comparison would stop at the first zero
    // and miss characters left behind it.
    for (const char* field : {credentials.domain, credentials.user, credentials.password})
        for (std::size_t i = 0; i < share_credentials::field; ++i) ASSERT_EQ(field[i], '\0');
}

// Passwords are overwritten in place, so the entries are writable strings and the list ends in a
// null pointer, as environ does. For USER only the part after "%" goes. PASSWDX is another
// variable that merely begins alike, and the "%" in HOME has no meaning.
TEST(share_credentials, the_environment_keeps_no_password) {
    std::string passwd = "PASSWD=secret", user = "USER=anna%hidden", plain_user = "USER=bob",
                other = "PASSWDX=stays", home = "HOME=/home/anna%x";
    std::vector<char*> environment = {passwd.data(), user.data(), plain_user.data(), other.data(), home.data(),
                                      nullptr};
    clear_passwords(environment.data());
    // The length is passed because the literal contains zeros: 7 characters of "PASSWD=" and 6
    // zeroed ones make 13.
    EXPECT_EQ(passwd, std::string("PASSWD=\0\0\0\0\0\0", 13));
    EXPECT_EQ(user, std::string("USER=anna%\0\0\0\0\0\0", 16));
    EXPECT_EQ(plain_user, "USER=bob");
    EXPECT_EQ(other, "PASSWDX=stays");
    EXPECT_EQ(home, "HOME=/home/anna%x");
}

}  // namespace

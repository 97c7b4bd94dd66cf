// A share's UNC path and the URLs the library is given for it.
#include "platform/posix/smb/unc.h"

#include <gtest/gtest.h>

#include "platform/posix/utf8.h"

namespace {

using namespace platform::posix;

// The rows press on the fourth character. In "\\..\x" a dot follows the third, not a separator, so
// it is no device path, while "\\." ends there and is one. "UNCLE" fails because a letter follows
// "UNC".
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
        // The rows have no names, so the path itself, as UTF-8, marks the failing one.
        SCOPED_TRACE(utf16_to_utf8(c.folder));
        EXPECT_EQ(names_share(c.folder), c.share);
    }
}

// The root URL ends in a slash and the folder URL does not, unless both are the same.
// "Rock//Live\" splits into "Rock", "", "Live" and "", and the two empty components vanish. In
// "..\..\Jazz" both ".." find no folder to remove, so "Jazz" lands directly under the share.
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
        // ASSERT leaves the test here, before an empty optional would be dereferenced below.
        ASSERT_TRUE(urls.has_value());
        EXPECT_EQ(urls->root, c.root);
        EXPECT_EQ(urls->folder, c.url);
    }
}

// names_share accepts all of these paths, so it falls to share_urls_of to refuse them. "\\\music"
// has an empty server, "\\nas\\music" an empty share, and "\\?\UNC\nas" only one component after
// the prefix.
TEST(share_path, without_a_server_or_a_share_names_nothing) {
    for (const wchar_t* folder : {L"\\\\", L"\\\\nas", L"\\\\nas\\", L"\\\\\\music", L"\\\\nas\\\\music", L"\\\\?\\UNC",
                                  L"\\\\?\\UNC\\", L"\\\\?\\UNC\\nas"}) {
        SCOPED_TRACE(utf16_to_utf8(folder));
        EXPECT_FALSE(share_urls_of(folder).has_value());
    }
}

}  // namespace

// The credentials of a share's connection, as read from the environment.
#include "platform/posix/smb/login/credentials.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace platform::posix;

// A null pointer stands for a variable that is not set, which differs from an empty one: "anna%"
// gives a password of no bytes and still counts as given, while "anna" alone does not. In the
// guest rows the name is expected empty too, because read_credentials returns before it copies
// anything.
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
        share_credentials credentials;
        read_credentials(c.user, c.passwd, credentials);
        EXPECT_EQ(credentials.given, c.given);
        EXPECT_FALSE(credentials.too_long);
        EXPECT_EQ(credentials.domain, c.domain);
        EXPECT_EQ(credentials.user, c.name);
        EXPECT_EQ(credentials.password, c.password);
    }
}

TEST(share_credentials, too_long_for_their_fields_are_not_used_cut) {
    // 256 letters need 257 bytes with the NUL, one more than the field holds.
    const std::string long_password(share_credentials::field, 'p');
    share_credentials credentials;
    read_credentials("anna", long_password.c_str(), credentials);
    EXPECT_TRUE(credentials.too_long);
    EXPECT_FALSE(credentials.given);
    // The name is copied before the password is refused, so read_credentials has to clear the
    // fields again on this path.
    EXPECT_EQ(credentials.password[0], '\0');
    const std::string fits(share_credentials::field - 1, 'p');
    // The same object is read into again: an earlier refusal must not stand in the way of 255
    // letters, which just fit with their NUL.
    read_credentials("anna", fits.c_str(), credentials);
    EXPECT_TRUE(credentials.given);
    EXPECT_EQ(credentials.password, fits);
}

TEST(share_credentials, clear_every_byte) {
    share_credentials credentials;
    read_credentials("OFFICE\\anna%secret", nullptr, credentials);
    ASSERT_TRUE(credentials.given);
    credentials.clear();
    EXPECT_FALSE(credentials.given);
    // Checked byte by byte over the whole field, since a string comparison stops at the first NUL
    // and would miss what lies behind it.
    for (const char* field : {credentials.domain, credentials.user, credentials.password})
        for (std::size_t i = 0; i < share_credentials::field; ++i) ASSERT_EQ(field[i], '\0');
}

// PASSWDX shares its first letters with PASSWD, and HOME holds a % of its own: neither may be
// touched, because the match includes the "=" and the cut at % is for USER alone.
TEST(share_credentials, the_environment_keeps_no_password) {
    std::string passwd = "PASSWD=secret", user = "USER=anna%hidden", plain_user = "USER=bob", other = "PASSWDX=stays",
                home = "HOME=/home/anna%x";
    // The entries point into the strings above, so the wiping shows in them. The closing null is
    // what ends the loop, as in environ.
    std::vector<char*> environment = {passwd.data(), user.data(), plain_user.data(),
                                      other.data(),  home.data(), nullptr};
    clear_passwords(environment.data());
    // The length is passed because the literal holds NULs: 7 bytes of "PASSWD=" and 6 cleared ones
    // make 13. The entry keeps its length, and only the value is zeroed.
    EXPECT_EQ(passwd, std::string("PASSWD=\0\0\0\0\0\0", 13));
    EXPECT_EQ(user, std::string("USER=anna%\0\0\0\0\0\0", 16));
    EXPECT_EQ(plain_user, "USER=bob");
    EXPECT_EQ(other, "PASSWDX=stays");
    EXPECT_EQ(home, "HOME=/home/anna%x");
}

}  // namespace

namespace {

using platform::posix::remove_credentials_from_environment;

TEST(share_credentials, leave_the_process_environment_with_every_password_byte_cleared) {
    // Set here, so the strings are the environment's own: what /proc/PID/environ shows
    // of the process's first block is cleared the same way, where it lies.
    std::string user = "USER=OFFICE\\anna%se%cr et", passwd = "PASSWD=secret";
    // putenv puts the string itself into the environment, not a copy, so its bytes can be looked
    // at after the removal. Both strings must outlive their entries, which the call below takes
    // out.
    ASSERT_EQ(::putenv(user.data()), 0);
    ASSERT_EQ(::putenv(passwd.data()), 0);
    ASSERT_EQ(::setenv("PASSWD_FD", "3", 1), 0);
    ASSERT_EQ(::setenv("PASSWD_FILE", "/nonexistent", 1), 0);
    ASSERT_EQ(::setenv("TOLVANE_OTHER", "stays", 1), 0);
    remove_credentials_from_environment();
    // Spelled out rather than taken from credential_variables, so a name dropped from that array
    // fails here.
    for (const char* name : {"USER", "PASSWD", "PASSWD_FD", "PASSWD_FILE"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::getenv(name), nullptr);
    }
    // The cut is at the first %, so the second one is cleared with the rest: 17 bytes stay and the
    // 8 of "se%cr et" become NULs, 25 in all.
    EXPECT_EQ(user, std::string("USER=OFFICE\\anna%\0\0\0\0\0\0\0\0", 25));
    EXPECT_EQ(passwd, std::string("PASSWD=\0\0\0\0\0\0", 13));
    EXPECT_STREQ(std::getenv("TOLVANE_OTHER"), "stays");
    ::unsetenv("TOLVANE_OTHER");
}

}  // namespace

// Where the settings go and how their directories come to be: the private
// directory maker, GLib's rule for Nimbrel's own settings and the client's
// rule for its files.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/client_files.h"
#include "core/home_path.h"
#include "core/private_directory.h"
#include "support/test_support.h"

using test_support::file_exists;
using test_support::make_directories;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::TempHome;
using test_support::write_file;

namespace {

// The mask keeps the permission, set-id and sticky bits and drops the file type, so the result can
// be compared with a plain mode. stat() follows links.
mode_t mode_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class ScopedUmask {
public:
    // umask() can only be read by setting it, so the old mask comes from the same call that
    // installs the new one. The mask belongs to the whole process and has to be restored for later
    // tests.
    explicit ScopedUmask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

struct LevelsCase {
    const char* name;
    mode_t umask;
    // Parents have to be listed before their children, because each entry is created and then
    // given its mode in turn.
    std::vector<std::pair<std::string, mode_t>> existing;  // made first, with this mode
};

class PrivateDirectoriesTest : public ::testing::TestWithParam<LevelsCase> {};

// Below a temporary root: a/b/c/d. Existing levels keep their mode, every
// level made here is 0700 whatever the umask lets through.
TEST_P(PrivateDirectoriesTest, EveryMissingLevelIsMadePrivateAndExistingOnesAreLeftAlone)
{
    TempDir root;
    const std::vector<std::string> levels = {root / "a", root / "a/b", root / "a/b/c", root / "a/b/c/d"};
    // The mode is set with chmod() afterwards, since a mode given at creation would be cut by the
    // current umask.
    for (const auto& [relative, mode] : GetParam().existing) {
        make_directories(root / relative);
        ::chmod((root / relative).c_str(), mode);
    }
    std::vector<std::pair<std::string, mode_t>> expected;
    for (const auto& level : levels) {
        // 0700 holds unless the case lists the level. With a at 0755 and a/b at 0777, the expected
        // modes are 0755, 0777, 0700, 0700.
        mode_t mode = 0700;
        for (const auto& [relative, existing_mode] : GetParam().existing)
            if (root / relative == level)
                mode = existing_mode;
        expected.emplace_back(level, mode);
    }

    std::string error;
    {
        // The mask covers only the call under test, so the preparation above does not depend on
        // it.
        ScopedUmask mask(GetParam().umask);
        EXPECT_TRUE(make_private_directories(levels.back(), &error)) << error;
    }
    EXPECT_EQ(error, "");
    for (const auto& [level, mode] : expected)
        EXPECT_EQ(mode_of(level), mode) << level;
}

// Umask 0 shows that the modes are narrow by request and not just because the umask took bits
// away.
INSTANTIATE_TEST_SUITE_P(
    Levels, PrivateDirectoriesTest,
    ::testing::Values(LevelsCase{"NothingThere", 022, {}}, LevelsCase{"NothingThereOpenUmask", 0, {}},
                      LevelsCase{"FirstTwoThereOpenToAll", 022, {{"a", 0755}, {"a/b", 0777}}},
                      LevelsCase{"AllThereStayAsTheyAre", 022,
                                 {{"a", 0755}, {"a/b", 0750}, {"a/b/c", 0775}, {"a/b/c/d", 0711}}}),
    [](const auto& info) { return info.param.name; });

TEST(PrivateDirectories, SomethingInTheWayIsReportedWithItsReason)
{
    TempDir root;
    write_file(root / "file", "x");
    std::string error;
    // Here a file stands where a parent directory is needed. Below, the file is the last level
    // itself, and its mere existence must not pass for success.
    EXPECT_FALSE(make_private_directories(root / "file/settings", &error));
    EXPECT_EQ(error, root / "file/settings" + ": Not a directory");
    EXPECT_FALSE(make_private_directories(root / "file", &error));
    EXPECT_EQ(error, root / "file" + ": Not a directory");
}

// GLib keeps its first answer for the life of the process, so each case asks
// it in a child of its own.
std::string glib_user_config_dir_in_child()
{
    // The parent reads the child's answer through this pipe. Without a pipe it returns a text that
    // matches no expected directory.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return "<no pipe>";
    pid_t child = ::fork();
    if (child == 0) {
        // This must be the first call in the process: an answer cached before the fork would be
        // inherited by the child. The child then leaves with _exit(), so it neither runs the test
        // program's exit handlers nor goes on with the tests.
        const char* dir = g_get_user_config_dir();
        ssize_t ignored = ::write(pipe_fds[1], dir, std::char_traits<char>::length(dir));
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[512];
    ssize_t n;
    // The loop ends at end of file, which comes only after every write end is closed; that is why
    // the parent closed its own copy first.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

struct ConfigHomeCase {
    const char* name;
    const char* xdg_config_home;  // nullptr: unset
    std::string expected_below_home;  // "" when the value is taken as it is
    // When not null, this is the whole expected path and expected_below_home is ignored.
    const char* expected_as_is;
};

class ConfigHomeTest : public ::testing::TestWithParam<ConfigHomeCase> {};

TEST_P(ConfigHomeTest, NimbrelFollowsGlibAndTheClientFollowsItsOwnRule)
{
    TempHome home;
    ScopedEnv config_home("XDG_CONFIG_HOME", GetParam().xdg_config_home);
    const std::string expected =
        GetParam().expected_as_is ? GetParam().expected_as_is : home / GetParam().expected_below_home;

    EXPECT_EQ(user_config_directory(), expected);
    // GLib itself is asked as well, so the expected paths are checked against its real behaviour
    // and not only against this table.
    EXPECT_EQ(glib_user_config_dir_in_child(), expected);
    EXPECT_EQ(client_files::config_directory(), expected + "/onedrive");
    EXPECT_EQ(client_files::token_file(), expected + "/onedrive/refresh_token");
    EXPECT_EQ(client_files::config_file(), expected + "/onedrive/config");
}

// An empty variable counts as unset and leads to .config below home, while a relative "conf" is
// taken unchanged and not joined to home.
INSTANTIATE_TEST_SUITE_P(Values, ConfigHomeTest,
                         ::testing::Values(ConfigHomeCase{"Unset", nullptr, ".config", nullptr},
                                           ConfigHomeCase{"Empty", "", ".config", nullptr},
                                           ConfigHomeCase{"Set", "/srv/u/conf", "", "/srv/u/conf"},
                                           ConfigHomeCase{"Relative", "conf", "", "conf"}),
                         [](const auto& info) { return info.param.name; });

TEST(ConfigHome, WithoutHomeNothingIsNamedEvenWithXdgConfigHome)
{
    TempHome home;
    ScopedEnv config_home("XDG_CONFIG_HOME", "/srv/u/conf");
    // The cast gives both entries one type; a bare nullptr beside a string literal would not let
    // the list's type be deduced. An unset and an empty HOME have to behave alike.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv unset_home("HOME", value);
        EXPECT_EQ(user_config_directory(), std::nullopt);
        EXPECT_EQ(client_files::config_directory(), std::nullopt);
        std::string error;
        EXPECT_FALSE(client_files::make_config_directory(&error));
        EXPECT_EQ(error, "HOME is not set");
    }
}

TEST(ClientConfigDirectory, MadeWithEveryLevelPrivateBelowXdgConfigHome)
{
    TempHome home;
    // Neither x nor conf exists yet, so with onedrive three levels have to be made, and each is
    // checked on its own.
    ScopedEnv config_home("XDG_CONFIG_HOME", (home / "x/conf").c_str());
    std::string error;
    EXPECT_TRUE(client_files::make_config_directory(&error)) << error;
    EXPECT_EQ(mode_of(home / "x"), 0700u);
    EXPECT_EQ(mode_of(home / "x/conf"), 0700u);
    EXPECT_EQ(mode_of(home / "x/conf/onedrive"), 0700u);
    // With XDG_CONFIG_HOME set, the default place must not be created as well.
    EXPECT_FALSE(file_exists(home / ".config"));
}

}  // namespace

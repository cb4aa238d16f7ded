#include "core/account_entry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using test_support::make_directories;
using test_support::ScopedEnv;
using test_support::TempHome;

namespace {

TEST(AccountNameTest, OnlyNamesThatFitFileAndActionNamesAreTaken)
{
    const std::vector<AccountEntry> taken{{"", "", "/h/OneDrive"}, {"work", "/h/.config/onedrive-work", "/h/W"}};
    struct {
        std::string name;
        bool fits;
    } cases[] = {
        {"school", true},
        {"Work-2", true},
        {std::string(32, 'a'), true},
        {"", false},
        {std::string(33, 'a'), false},
        {"my work", false},   // a space
        {"a/b", false},       // would leave ~/.config
        {"a.b", false},       // action names use the dot
        {"a,b", false},       // the list's separator
        {"\xc3\xa9t\xc3\xa9", false},
        {"work", false},      // taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!account_name_problem(c.name, taken).has_value(), c.fits);
    }
}

TEST(AccountDefaultsTest, FollowTheClientsRuleForItsDirectory)
{
    TempHome home;
    EXPECT_EQ(default_account_config_dir("work"), home / ".config/onedrive-work");
    EXPECT_EQ(default_account_sync_dir("work"), home / "OneDrive - work");
    {
        ScopedEnv config_home("XDG_CONFIG_HOME", (home / "cfg").c_str());
        EXPECT_EQ(default_account_config_dir("work"), home / "cfg/onedrive-work");
        // The first account's is the client's own default.
        EXPECT_EQ(effective_config_dir({}), home / "cfg/onedrive");
    }
    ScopedEnv no_home("HOME", "");
    EXPECT_FALSE(default_account_config_dir("work"));
    EXPECT_FALSE(default_account_sync_dir("work"));
}

TEST(CanonicalPathTest, ResolvesWhatExistsAndKeepsTheRest)
{
    TempHome home;
    make_directories(home / "real/deeper");
    ASSERT_EQ(::symlink((home / "real").c_str(), (home / "link").c_str()), 0);
    const std::string real = canonical_path(home / "real");
    struct {
        std::string path, canonical;
    } cases[] = {
        {home / "link", real},
        {home / "link/", real},
        {home / "link//deeper/./", real + "/deeper"},
        {home / "link/missing/more", real + "/missing/more"},
        {home / "link/missing/../deeper", real + "/deeper"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(canonical_path(c.path), c.canonical);
    }
}

// Two accounts never sync into one folder or share the client's files, and
// no folder of one may lie in another's: each client would sync the other's
// files, or read the other's database.
TEST(AccountRefusalTest, FoldersMayNeitherBeSharedNorNested)
{
    TempHome home;
    make_directories(home / "OneDrive");
    make_directories(home / "Work");
    ASSERT_EQ(::symlink((home / "OneDrive").c_str(), (home / "Link").c_str()), 0);
    const std::vector<AccountEntry> accounts{{"", "", home / "OneDrive"}};
    const std::string work_config = home / ".config/onedrive-work";
    struct {
        const char* what;
        std::string config_dir, sync_dir;
        bool refused;
    } cases[] = {
        {"apart", work_config, home / "Work", false},
        {"no folder chosen yet", work_config, "", false},
        {"a sibling whose name begins alike", work_config, home / "OneDrive2", false},
        {"the same sync folder", work_config, home / "OneDrive", true},
        {"the same one through a link", work_config, home / "Link", true},
        {"the same one with a trailing slash", work_config, home / "OneDrive/", true},
        {"inside the other's sync folder", work_config, home / "OneDrive/Work", true},
        {"inside it through a link, below what exists", work_config, home / "Link/new/Work", true},
        {"holding the other's sync folder", work_config, home.path(), true},
        {"the same configuration folder", home / ".config/onedrive", home / "Work", true},
        {"a configuration folder inside the other's", home / ".config/onedrive/work", home / "Work", true},
        {"a sync folder holding the other's configuration", work_config, home / ".config", true},
        {"a configuration folder inside the other's sync folder", home / "OneDrive/.work", home / "Work", true},
        {"its own configuration inside its sync folder", home / "Work/.config", home / "Work", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refusal = account_refusal(accounts, {"work", c.config_dir, c.sync_dir});
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_FALSE(refusal->empty());
        }
    }
}

TEST(AccountRefusalTest, TheMessageNamesTheFolderAndTheOtherAccount)
{
    TempHome home;
    const std::vector<AccountEntry> accounts{{"", "", home / "OneDrive"},
                                             {"work", home / ".config/onedrive-work", home / "Work"}};
    const auto refusal = account_refusal(accounts, {"school", home / ".config/onedrive-school", home / "Work/School"});
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(home / "Work/School"), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("work"), std::string::npos) << *refusal;
    // An account is never refused for overlapping with itself.
    EXPECT_FALSE(account_refusal(accounts, accounts[1]));
}

}  // namespace

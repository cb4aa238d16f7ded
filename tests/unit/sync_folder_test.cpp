#include "core/sync_folder.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

using test_support::ScopedEnv;

std::string own_home_by_database()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// As the real client reads --syncdir (2.4.23 seen: "~/OneDrive" is below
// HOME, "~" is HOME, "~root/x" below root's home, "rel/dir" stays relative).
TEST(SyncFolder, TildeIsExpandedAsTheClientExpandsIt)
{
    const std::string user = [] {
        const passwd* entry = ::getpwuid(::getuid());
        return std::string(entry ? entry->pw_name : "");
    }();
    ASSERT_FALSE(user.empty());
    struct Case {
        const char* home;  // nullptr: unset
        std::string value;
        std::string expanded;
    };
    const Case cases[] = {
        {"/home/u", "~/OneDrive", "/home/u/OneDrive"},
        {"/home/u", "~", "/home/u"},
        {"/home/u", "~/", "/home/u/"},
        {"/home/u/", "~/OneDrive", "/home/u/OneDrive"},
        {"/", "~/OneDrive", "/OneDrive"},
        {"/home/u", "~" + user + "/x", own_home_by_database() + "/x"},
        {"/home/u", "~no-such-user-here/x", "~no-such-user-here/x"},
        {"/home/u", "/srv/~/x", "/srv/~/x"},
        {"/home/u", "./~/OneDrive", "./~/OneDrive"},
        {"/home/u", "rel/dir", "rel/dir"},
        {"/home/u", "", ""},
        {nullptr, "~/OneDrive", "~/OneDrive"},
        {"", "~/OneDrive", "~/OneDrive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " with HOME=" + (c.home ? c.home : "(unset)"));
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(sync_folder::expanded(c.value), c.expanded);
    }
}

TEST(SyncFolder, OnlyAFullPathIsChosen)
{
    ScopedEnv home("HOME", "/home/u");
    struct Case {
        const char* typed;
        const char* folder;
        const char* refusal;
    } cases[] = {
        {"~/OneDrive", "/home/u/OneDrive", ""},
        {"/srv/OneDrive", "/srv/OneDrive", ""},
        {"~", "/home/u", ""},
        {"", "", "Please enter the folder to sync."},
        {"OneDrive", "", "The sync folder must be a full path, starting with / or ~/: OneDrive"},
        {" /srv/x", "", "The sync folder must be a full path, starting with / or ~/:  /srv/x"},
        {"~no-such-user-here/x", "", "The sync folder must be a full path, starting with / or ~/: ~no-such-user-here/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const sync_folder::Choice choice = sync_folder::choose(c.typed);
        EXPECT_EQ(choice.folder, c.folder);
        EXPECT_EQ(choice.refusal, c.refusal);
    }
}

}  // namespace

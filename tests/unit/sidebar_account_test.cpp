// What the sidebar calls each account: its object under the provider's must
// be a valid D-Bus object path whatever the account's name holds (a hyphen
// there would make libcloudproviders refuse the account), and no two
// accounts' objects may be the same.
#include "core/sidebar_account.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <set>

#include "core/sidebar_accounts.h"

namespace {

TEST(SidebarAccount, EveryAccountGetsAnObjectAndANameOfItsOwn)
{
    struct Case {
        const char* account;
        const char* id;
        const char* name;
    };
    const Case cases[] = {
        {"", "OneDrive", "OneDrive"},
        {"work", "OneDrive_work", "OneDrive \u2014 work"},
        {"my-school-2", "OneDrive_my_school_2", "OneDrive \u2014 my-school-2"},
        {"OneDrive", "OneDrive_OneDrive", "OneDrive \u2014 OneDrive"},
    };
    std::set<std::string> ids;
    for (const Case& c : cases) {
        const std::string id = SidebarAccount::id_of(c.account);
        EXPECT_EQ(id, c.id) << c.account;
        EXPECT_EQ(SidebarAccount::name_of(c.account), c.name) << c.account;
        const std::string path = std::string(SidebarAccounts::object_path) + "/" + id;
        EXPECT_TRUE(g_variant_is_object_path(path.c_str())) << path;
        EXPECT_TRUE(ids.insert(id).second) << id << " taken twice";
    }
}

}  // namespace

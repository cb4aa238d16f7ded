#include "core/settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_support.h"

using test_support::file_exists;
using test_support::make_directories;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { make_directories(home / ".config/autostart"); }

    void write_settings(const std::string& text)
    {
        make_directories(home / ".config/nimbrel");
        write_file(home / ".config/nimbrel/config", text);
    }

    std::vector<Settings::Key> record(Settings& settings)
    {
        settings.signal_changed().connect([this](Settings::Key key) { changes.push_back(key); });
        return changes;
    }

    TempHome home;
    std::vector<Settings::Key> changes;
};

TEST_F(SettingsTest, ValuesAreReadWithTheStoresDefaults)
{
    struct {
        const char* file;
        bool sync_enabled, autostart, notifications;
        const char* folder;
    } cases[] = {
        {"", true, true, true, ""},  // a fresh store writes autostart=true
        {"sync_enabled=false\nautostart=false\nnotifications_enabled=false\nsync_dir=/d\n", false, false, false, "/d"},
        {"sync_enabled=no\nautostart=True\nnotifications_enabled=0\n", true, false, true, ""},
        // Read as the client reads it: the tilde is the home's.
        {"sync_dir=~/OneDrive\n", true, true, true, "HOME/OneDrive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        Settings settings;
        EXPECT_EQ(settings.sync_enabled(), c.sync_enabled);
        EXPECT_EQ(settings.autostart(), c.autostart);
        EXPECT_EQ(settings.notifications_enabled(), c.notifications);
        const std::string folder = c.folder;
        EXPECT_EQ(settings.sync_dir(), folder.rfind("HOME", 0) == 0 ? home.path() + folder.substr(4) : folder);
    }
}

TEST_F(SettingsTest, EveryRealChangeIsSavedAndAnnouncedOnce)
{
    write_settings("autostart=false\nsync_enabled=true\n");
    Settings settings;
    record(settings);
    settings.set_sync_enabled(true);  // the same value: nothing happens
    settings.set_sync_enabled(false);
    settings.set_sync_dir("/srv/One Drive");
    settings.set_notifications_enabled(false);
    EXPECT_EQ(changes, (std::vector<Settings::Key>{Settings::Key::SyncEnabled, Settings::Key::SyncDir,
                                                   Settings::Key::Notifications}));
    Settings reread;
    EXPECT_FALSE(reread.sync_enabled());
    EXPECT_EQ(reread.sync_dir(), "/srv/One Drive");
    EXPECT_FALSE(reread.notifications_enabled());
}

TEST_F(SettingsTest, TheAutostartSwitchKeepsTheEntryInStep)
{
    write_settings("autostart=false\nsync_enabled=true\n");
    Settings settings;
    record(settings);
    const std::string entry = home / ".config/autostart/nimbrel.desktop";
    settings.set_autostart(true);
    EXPECT_TRUE(file_exists(entry));
    EXPECT_NE(read_file(entry).find("--daemon"), std::string::npos);
    // An entry deleted behind the program's back comes back with the switch.
    std::remove(entry.c_str());
    settings.set_autostart(true);
    EXPECT_TRUE(file_exists(entry));
    settings.set_autostart(false);
    EXPECT_FALSE(file_exists(entry));
    EXPECT_EQ(changes, (std::vector<Settings::Key>{Settings::Key::Autostart, Settings::Key::Autostart}));
}

}  // namespace

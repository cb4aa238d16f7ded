#include "core/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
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
        // The handler adds to the member, while the returned vector is a copy taken before any
        // later change. Tests therefore compare the member.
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
    // The space in the folder name has to survive being saved and read back.
    settings.set_sync_dir("/srv/One Drive");
    settings.set_notifications_enabled(false);
    EXPECT_EQ(changes, (std::vector<Settings::Key>{Settings::Key::SyncEnabled, Settings::Key::SyncDir,
                                                   Settings::Key::Notifications}));
    Settings reread;
    EXPECT_FALSE(reread.sync_enabled());
    EXPECT_EQ(reread.sync_dir(), "/srv/One Drive");
    EXPECT_FALSE(reread.notifications_enabled());
}

// The tray choice: the stored names read back as the choices, anything else
// (a later version's name, a typo, nothing) is the default, and a change is
// saved and announced once.
TEST_F(SettingsTest, TheTrayChoiceReadsKnownNamesAndDefaultsOtherwise)
{
    using Choice = Settings::TrayChoice;
    const struct {
        const char* file;
        Choice choice;
    } cases[] = {
        {"", Choice::Automatic},
        {"tray=automatic\n", Choice::Automatic},
        {"tray=status-notifier\n", Choice::StatusNotifier},
        {"tray=xembed\n", Choice::XEmbed},
        {"tray=none\n", Choice::None},
        {"tray=XEmbed\n", Choice::Automatic},
        {"tray=\n", Choice::Automatic},
        {"tray=wayland-dock\n", Choice::Automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_settings(c.file);
        Settings settings;
        EXPECT_EQ(settings.tray(), c.choice);
    }
    EXPECT_EQ(Settings::tray_named(settings::tray_default), Choice::Automatic);

    write_settings("");
    Settings settings;
    record(settings);
    settings.set_tray(Choice::XEmbed);
    settings.set_tray(Choice::XEmbed);
    EXPECT_EQ(changes, (std::vector<Settings::Key>{Settings::Key::Tray}));
    EXPECT_NE(read_file(home / ".config/nimbrel/config").find("tray=xembed"), std::string::npos);
    EXPECT_EQ(Settings().tray(), Choice::XEmbed);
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
    // The value is already true, so the missing entry is written again but nothing is announced:
    // the three calls in this test give only two Autostart changes.
    settings.set_autostart(true);
    EXPECT_TRUE(file_exists(entry));
    settings.set_autostart(false);
    EXPECT_FALSE(file_exists(entry));
    EXPECT_EQ(changes, (std::vector<Settings::Key>{Settings::Key::Autostart, Settings::Key::Autostart}));
}

// What the file says, or does not say, with files of earlier versions too.
struct Read {
    std::string sync_dir;
    bool sync_enabled;
    bool autostart;
    bool notifications;
    bool operator==(const Read& other) const
    {
        return sync_dir == other.sync_dir && sync_enabled == other.sync_enabled && autostart == other.autostart &&
               notifications == other.notifications;
    }
};

std::ostream& operator<<(std::ostream& out, const Read& read)
{
    return out << "{" << read.sync_dir << ", sync " << read.sync_enabled << ", autostart " << read.autostart
               << ", notifications " << read.notifications << "}";
}

class SettingsFiles : public ::testing::Test {
protected:
    std::string path() const { return home / ".config/nimbrel/config"; }
    TempHome home;
};

TEST_F(SettingsFiles, FilesOfThisAndEarlierVersionsLoad)
{
    struct Case {
        const char* name;
        const char* file;
        Read expected;
    };
    const Case cases[] = {
        {"as this version writes it", "autostart=false\nnotifications_enabled=false\nsync_dir=/d\nsync_enabled=false\n",
         {"/d", false, false, false}},
        {"with an earlier version's is_logged_in",
         "autostart=true\nis_logged_in=true\nnotifications_enabled=true\nsync_dir=/d\nsync_enabled=true\n",
         {"/d", true, true, true}},
        {"signed out by an earlier version", "autostart=true\nis_logged_in=false\nsync_dir=\nsync_enabled=true\n",
         {"", true, true, true}},
        {"only the folder", "sync_dir=/d\n", {"/d", true, true, true}},
        // A key that is there but empty is no missing key: autostart is off.
        {"empty values", "autostart=\nnotifications_enabled=\nsync_enabled=\n", {"", true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::make_directories(home / ".config/nimbrel");
        write_file(path(), c.file);
        Settings settings;
        EXPECT_EQ((Read{settings.sync_dir(), settings.sync_enabled(), settings.autostart(),
                        settings.notifications_enabled()}),
                  c.expected);
        // Reading keeps an earlier version's line as it was.
        const std::string now = read_file(path());
        EXPECT_EQ(now.find("is_logged_in=") != std::string::npos,
                  std::string(c.file).find("is_logged_in=") != std::string::npos);
    }
}

// The accounts after the first live beside the first one's keys, which stay
// as every earlier version wrote them.
class SettingsAccounts : public SettingsFiles {
protected:
    void SetUp() override
    {
        make_directories(home / ".config/nimbrel");
        write_file(path(), kEarlierFile);
    }

    // As the single-account version writes it after the first run and the
    // notifications switched off.
    static constexpr const char* kEarlierFile =
        "autostart=true\nnotifications_enabled=false\nsync_dir=/home/u/OneDrive\nsync_enabled=false\n";

    AccountEntry work() const { return {"work", home / ".config/onedrive-work", home / "OneDrive - work"}; }
};

TEST_F(SettingsAccounts, AnEarlierFileLoadsAsTheFirstAccountAlone)
{
    Settings settings;
    const auto accounts = settings.accounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_TRUE(accounts[0].is_first());
    EXPECT_EQ(accounts[0].config_dir, "");
    EXPECT_EQ(accounts[0].sync_dir, "/home/u/OneDrive");
    EXPECT_EQ(settings.sync_dir(), "/home/u/OneDrive");
    EXPECT_FALSE(settings.sync_enabled());
    EXPECT_FALSE(settings.notifications_enabled());
    EXPECT_EQ(settings.config_dir(), "");
    // Loading alone writes nothing.
    EXPECT_EQ(read_file(path()), kEarlierFile);
}

TEST_F(SettingsAccounts, AFurtherAccountKeepsItsOwnKeysAndLeavesTheFirstOnesAlone)
{
    Settings first;
    ASSERT_FALSE(first.add_account(work()));
    const auto accounts = first.accounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[1].name, "work");
    EXPECT_EQ(accounts[1].config_dir, work().config_dir);
    EXPECT_EQ(accounts[1].sync_dir, work().sync_dir);

    Settings second("work");
    EXPECT_EQ(second.sync_dir(), work().sync_dir);
    EXPECT_EQ(second.config_dir(), work().config_dir);
    EXPECT_TRUE(second.sync_enabled());
    second.set_sync_enabled(false);
    second.set_sync_dir(home / "Elsewhere");
    // The program's own switches are shared; the account's are not.
    EXPECT_FALSE(second.notifications_enabled());
    Settings first_again;
    EXPECT_EQ(first_again.sync_dir(), "/home/u/OneDrive");
    EXPECT_FALSE(first_again.sync_enabled());

    // The lines an earlier version reads are all still there, unchanged.
    const std::string text = read_file(path());
    for (const char* line : {"autostart=true\n", "notifications_enabled=false\n", "sync_dir=/home/u/OneDrive\n",
                             "sync_enabled=false\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;

    first.remove_account("work");
    EXPECT_EQ(first.accounts().size(), 1u);
    EXPECT_EQ(read_file(path()), kEarlierFile);
    // The first account is never forgotten as a whole.
    first.remove_account("");
    EXPECT_EQ(first.accounts().size(), 1u);
}

TEST_F(SettingsAccounts, ARefusedAccountWritesNothing)
{
    Settings settings;
    std::vector<Settings::Key> seen;
    settings.signal_changed().connect([&seen](Settings::Key key) { seen.push_back(key); });
    struct {
        const char* what;
        AccountEntry account;
    } cases[] = {
        {"a name that cannot be", {"my work", home / ".config/onedrive-x", home / "X"}},
        {"no directory of its own", {"work", "", home / "X"}},
        {"the first one's sync folder", {"work", home / ".config/onedrive-work", "/home/u/OneDrive"}},
        {"the first one's configuration", {"work", home / ".config/onedrive", home / "X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(settings.add_account(c.account));
        EXPECT_EQ(read_file(path()), kEarlierFile);
    }
    ASSERT_FALSE(settings.add_account(work()));
    EXPECT_EQ(seen, std::vector<Settings::Key>{Settings::Key::Accounts});
    EXPECT_TRUE(settings.add_account(work())) << "a name twice";
}

TEST_F(SettingsAccounts, AListedAccountWithoutItsDirectoryIsNotLoaded)
{
    // Written by hand, or half by a program that was killed: such an
    // account would run in the first one's directory.
    write_file(path(), std::string(kEarlierFile) + "accounts=work,,bad name,school\naccount.school.config_dir=/c\n");
    Settings settings;
    const auto accounts = settings.accounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[1].name, "school");
    EXPECT_EQ(accounts[1].sync_dir, "");
}

// A program-wide switch changed through one account's settings is heard by
// every account's, once each, with the value read afresh; an account's own
// key stays with that account.
TEST_F(SettingsAccounts, AProgramWideSwitchIsAnnouncedByEveryAccountOnce)
{
    struct Case {
        const char* name;
        Settings::Key key;
        std::function<void(Settings&)> change;
        std::function<bool(Settings&)> changed;
    };
    const Case cases[] = {
        {"notifications", Settings::Key::Notifications, [](Settings& s) { s.set_notifications_enabled(true); },
         [](Settings& s) { return s.notifications_enabled(); }},
        {"autostart", Settings::Key::Autostart, [](Settings& s) { s.set_autostart(false); },
         [](Settings& s) { return !s.autostart(); }},
        {"tray", Settings::Key::Tray, [](Settings& s) { s.set_tray(Settings::TrayChoice::XEmbed); },
         [](Settings& s) { return s.tray() == Settings::TrayChoice::XEmbed; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path(), kEarlierFile);
        Settings first;
        ASSERT_FALSE(first.add_account(work()));
        Settings second("work");
        std::map<std::string, std::vector<Settings::Key>> heard;
        first.signal_changed().connect([&heard](Settings::Key key) { heard["first"].push_back(key); });
        second.signal_changed().connect([&heard](Settings::Key key) { heard["work"].push_back(key); });
        // Read before the change: a stale copy would answer the old value.
        EXPECT_FALSE(c.changed(first));

        c.change(second);
        EXPECT_EQ(heard["first"], std::vector<Settings::Key>{c.key});
        EXPECT_EQ(heard["work"], std::vector<Settings::Key>{c.key});
        EXPECT_TRUE(c.changed(first));
        EXPECT_TRUE(c.changed(second));

        // The same value again is no change, for anyone.
        c.change(first);
        EXPECT_EQ(heard["first"].size(), 1u);
        EXPECT_EQ(heard["work"].size(), 1u);
    }

    write_file(path(), kEarlierFile);
    Settings first;
    ASSERT_FALSE(first.add_account(work()));
    Settings second("work");
    int first_heard = 0;
    first.signal_changed().connect([&first_heard](Settings::Key) { ++first_heard; });
    second.set_sync_dir(home / "Elsewhere");
    second.set_sync_enabled(false);
    EXPECT_EQ(first_heard, 0);
}

// The store writes the defaults a file lacks; Settings reads a missing key as
// the same default, so neither can say "on" where the other says "off".
TEST_F(SettingsFiles, TheStoreAndSettingsAgreeOnEveryDefault)
{
    Settings settings;
    std::map<std::string, std::string> written;
    const std::string text = read_file(path());
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        written[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        start = end + 1;
    }
    EXPECT_EQ(written.at(settings::autostart) == settings::value_true, settings.autostart());
    EXPECT_EQ(written.at(settings::sync_enabled) == settings::value_true, settings.sync_enabled());
    EXPECT_EQ(written.count(settings::notifications_enabled), 0u);
    EXPECT_EQ(settings.notifications_enabled(), settings::notifications_default);
    EXPECT_EQ(written.count("is_logged_in"), 0u);
}

}  // namespace

#include "ui/settings_window.h"
#include "core/settings.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include <map>
#include <vector>

namespace {

using test_support::TempHome;

// Walks the tree depth first and adds a parent before its children, so the results follow the
// order in which the containers list them.
template <typename T>
void collect(Gtk::Widget* widget, std::vector<T*>& found)
{
    if (auto* match = dynamic_cast<T*>(widget))
        found.push_back(match);
    if (auto* container = dynamic_cast<Gtk::Container*>(widget))
        for (Gtk::Widget* child : container->get_children())
            collect(child, found);
}

// The pointers still belong to the window and must not be used after it is destroyed.
template <typename T>
std::vector<T*> widgets_of(Gtk::Window& window)
{
    std::vector<T*> found;
    collect<T>(&window, found);
    return found;
}

// Reads the file anew on every call, so a check sees what is on disk at that moment. Lines without
// "=" are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> settings_in(const TempHome& home)
{
    std::map<std::string, std::string> values;
    std::string text = test_support::read_file(home / ".config/nimbrel/config");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // On a last line without a newline the length is far too large, and substr cuts it at the
        // end of the text.
        std::string line = text.substr(start, end - start);
        std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return values;
}

// Tests call this before they build the settings object, so the file is in place from the start.
void write_settings(const TempHome& home, const std::string& text)
{
    test_support::make_directories(home / ".config/nimbrel");
    test_support::write_file(home / ".config/nimbrel/config", text);
}

struct Switches {
    Gtk::Switch* autostart;
    Gtk::Switch* notifications;
};

Switches switches_of(SettingsWindow& window)
{
    auto found = widgets_of<Gtk::Switch>(window);
    EXPECT_EQ(found.size(), 2u);
    // The switches are told apart by position alone, so swapping them in the window swaps them
    // here. With fewer than two, at() throws and the test fails.
    return {found.at(0), found.at(1)};
}

// The folder goes out as the client will read it, a full path; what cannot
// be one stays in the window with the reason beside it.
TEST(SettingsWindow, OffersTheDefaultFolderAndEmitsOnlyAFullPath)
{
    TempHome home;
    Settings settings;
    SettingsWindow window(settings);
    EXPECT_EQ(window.get_title(), "Configure Sync Directory");
    auto entries = widgets_of<Gtk::Entry>(window);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->get_text(), home.path() + "/OneDrive");
    window.show_all();

    struct Case {
        std::string typed;
        std::string emitted;  // "" when refused
        std::string refusal;
    };
    const Case cases[] = {
        {home.path() + "/OneDrive", home.path() + "/OneDrive", ""},
        {"~/OneDrive", home.path() + "/OneDrive", ""},
        {"~", home.path(), ""},
        {"/srv/with space/OneDrive", "/srv/with space/OneDrive", ""},
        {"", "", "Please enter the folder to sync."},
        {"OneDrive", "", "The sync folder must be a full path, starting with / or ~/: OneDrive"},
        {"./~/OneDrive", "", "The sync folder must be a full path, starting with / or ~/: ./~/OneDrive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::vector<std::string> emitted;
        sigc::connection connection = window.signal_sync_started().connect([&](std::string dir) { emitted.push_back(dir); });
        entries[0]->set_text(c.typed);
        window.on_confirm_clicked();
        connection.disconnect();
        EXPECT_EQ(emitted, c.refusal.empty() ? std::vector<std::string>{c.emitted} : std::vector<std::string>{});
        std::vector<std::string> shown;
        for (Gtk::Label* label : widgets_of<Gtk::Label>(window))
            if (label->get_mapped() && label->get_text().find("folder") != Glib::ustring::npos &&
                label->get_text() != "Please confirm the location to sync your OneDrive files.")
                shown.push_back(label->get_text());
        EXPECT_EQ(shown, c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal});
    }
    EXPECT_FALSE(settings_in(home).count("sync_dir")) << "the window itself saves no folder";
}

TEST(SettingsWindow, SwitchesStartFromTheSettings)
{
    // The two switches treat odd values differently: "True" leaves autostart off, while "0" or a
    // missing key leaves notifications on. The last column expects the desktop entry to exist
    // after construction alone when autostart is on.
    struct {
        const char* settings;
        bool autostart_on;
        bool notifications_on;
        bool entry_written;
    } cases[] = {
        {"autostart=true\nsync_enabled=true\n", true, true, true},
        {"autostart=false\nnotifications_enabled=false\nsync_enabled=true\n", false, false, false},
        {"autostart=True\nnotifications_enabled=0\nsync_enabled=true\n", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        // A new home for each case keeps the desktop entry written by the first from showing up in
        // the next.
        TempHome home;
        test_support::make_directories(home / ".config/autostart");
        write_settings(home, c.settings);
        Settings settings;
        SettingsWindow window(settings);
        Switches s = switches_of(window);
        EXPECT_EQ(s.autostart->get_active(), c.autostart_on);
        EXPECT_EQ(s.notifications->get_active(), c.notifications_on);
        EXPECT_EQ(test_support::file_exists(home / ".config/autostart/nimbrel.desktop"), c.entry_written);
    }
}

TEST(SettingsWindow, MissingNotificationsSettingIsStoredAsOn)
{
    TempHome home;
    write_settings(home, "autostart=false\nsync_enabled=true\n");
    Settings settings;
    SettingsWindow window(settings);
    EXPECT_TRUE(switches_of(window).notifications->get_active());
    // Building the window is enough to add the missing key, with no switch touched.
    EXPECT_EQ(settings_in(home)["notifications_enabled"], "true");
}

TEST(SettingsWindow, TogglingWritesAtOnceUnderTheKeysTheApplicationReads)
{
    TempHome home;
    test_support::make_directories(home / ".config/autostart");
    write_settings(home, "autostart=false\nnotifications_enabled=true\nsync_enabled=true\n");
    Settings settings;
    SettingsWindow window(settings);
    Switches s = switches_of(window);

    // The file is read right after the call without running the main loop, so the save has to
    // happen inside the switch's own handler.
    s.notifications->set_active(false);
    EXPECT_EQ(settings_in(home)["notifications_enabled"], "false");
    EXPECT_FALSE(settings_in(home).count("notifications")) << "no key that nothing else reads";

    s.autostart->set_active(true);
    EXPECT_EQ(settings_in(home)["autostart"], "true");
    EXPECT_TRUE(test_support::file_exists(home / ".config/autostart/nimbrel.desktop"));
    // Switching off must also remove the desktop entry that switching on created.
    s.autostart->set_active(false);
    EXPECT_EQ(settings_in(home)["autostart"], "false");
    EXPECT_FALSE(test_support::file_exists(home / ".config/autostart/nimbrel.desktop"));
    EXPECT_EQ(settings_in(home)["notifications_enabled"], "false") << "one switch's save keeps the other's";
}

}  // namespace

#include "ui/main_window.h"
#include "gui/window_under_test.h"

#include <gtkmm/aboutdialog.h>
#include <gtkmm/image.h>
#include <gtkmm/listbox.h>
#include <gtkmm/main.h>
#include <gtkmm/messagedialog.h>
#include <glibmm/spawn.h>
#include <gtkmm/menubar.h>
#include <gtkmm/switch.h>
#include <gtkmm/icontheme.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <memory>

#include <signal.h>
#include <sys/wait.h>

#include "gui_helpers.h"
#include "support/standin_client.h"
#include "support/test_support.h"
#include "gui/list_rows.h"
#include "ui/tray_manager.h"

namespace {

using namespace gui_helpers;
using test_support::run_main_loop_until;

// The client's next reports say the folders in `skip_dir` ("A|B") are left
// out, as its configuration's skip_dir does, and know nothing else of any
// entry; returns once the window's entries have taken them.
// The stand-in client: its configuration report names `skip_dir` (none:
// empty), and every other run ends as the sandbox's client does, unable to
// reach the network.
void report_skipped_by(test_support::StandinClient& client, const std::string& skip_dir)
{
    client.scenario_file(R"({"runs": [{"when": ["--display-config"], "steps": [{"print": "Config option 'skip_dir' = )" +
                         skip_dir + R"(\n"}]}], "default": {"steps": [{"print": "Cannot connect to Microsoft OneDrive )"
                         R"(Service - Network Connection Issue\n"}, {"exit": 1}]}})");
}

void report_skipped(WindowUnderTest& window, test_support::StandinClient& client, const std::string& skip_dir)
{
    report_skipped_by(client, skip_dir);
    StatusCache& statuses = window.sync_model().statuses();
    const unsigned load = statuses.loads_begun() + 1;
    bool taken = false;
    sigc::connection watch = statuses.signal_loaded().connect([&](unsigned done) { taken = taken || done == load; });
    statuses.refresh();
    EXPECT_TRUE(run_main_loop_until([&] { return taken; }, 10000)) << "no report of load " << load;
    watch.disconnect();
}

const char* const kEntries[] = {"Docs", "Photos", "Private", "notes.txt"};
const std::string kDash = " \u2014 ";

// The main window without an application object, over a small sync folder.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* entry : kEntries) {
            if (std::string(entry).find('.') == std::string::npos)
                test_support::make_directories(m_sync_dir / entry);
            else
                test_support::write_file(m_sync_dir / entry, "text\n");
        }
        report_skipped_by(m_client, "");
        m_window = std::make_unique<WindowUnderTest>(m_sync_dir.path(), m_client.directory() + "/onedrive-cli");
        ASSERT_TRUE(run_main_loop_until([this] { return m_window->file_list_complete(); }));
    }

    gui_helpers::ListRow row(const std::string& name)
    {
        const auto found = gui_helpers::list_row(*m_window, m_sync_dir / name);
        EXPECT_TRUE(found) << name;
        return *found;
    }
    const std::string& m_sync_dir_path() const { return m_sync_dir.path(); }

    std::string status_line()
    {
        // The one label in the dimmed box at the foot of the window.
        auto* label = find_first<Gtk::Label>(*m_window, [](Gtk::Label& l) {
            auto* box = dynamic_cast<Gtk::Box*>(l.get_parent());
            return box && box->get_style_context()->has_class("dim-label");
        });
        return label ? std::string(label->get_text()) : std::string("<no status line>");
    }

    Gtk::MenuItem* settings_item()
    {
        return find_first<Gtk::MenuItem>(*m_window, [](Gtk::MenuItem& item) {
            return dynamic_cast<Gtk::Image*>(item.get_child()) != nullptr;
        });
    }
    Gtk::MenuItem* file_item()
    {
        return find_first<Gtk::MenuItem>(*m_window, [](Gtk::MenuItem& item) { return item.get_label() == "_File"; });
    }

    // The switch and state label of the settings row named `text`.
    struct SwitchRow {
        Gtk::MenuItem* item = nullptr;
        Gtk::Label* text = nullptr;
        Gtk::Switch* toggle = nullptr;
        Gtk::Label* state = nullptr;
    };
    SwitchRow switch_row(const std::string& text)
    {
        SwitchRow found;
        found.item = find_first<Gtk::MenuItem>(*settings_item()->get_submenu(), [&text](Gtk::MenuItem& item) {
            return find_label(item, text) != nullptr;
        });
        if (!found.item)
            return found;
        found.text = find_label(*found.item, text);
        found.toggle = find_first<Gtk::Switch>(*found.item);
        auto labels = find_all<Gtk::Label>(*found.item);
        found.state = labels.back();
        return found;
    }

    void show()
    {
        m_window->show();
        ASSERT_TRUE(run_main_loop_until([this] { return m_window->get_mapped(); }));
    }

    test_support::TempHome m_home;
    // The client the window's model finds: its reports are the test's.
    test_support::StandinClient m_client;
    test_support::TempDir m_sync_dir;
    std::unique_ptr<WindowUnderTest> m_window;
};

TEST_F(MainWindow, StartsHiddenAndIdle)
{
    EXPECT_FALSE(m_window->get_visible());
    EXPECT_EQ(m_window->get_title(), "Nimbrel");
    int width = 0, height = 0;
    m_window->get_default_size(width, height);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 400);
    EXPECT_EQ(m_window->get_border_width(), 10u);
    EXPECT_EQ(status_line(), "Sync: Idle");
}

// Shown and closed again, the window leaves no GTK warning behind: the page
// switcher once asked the stack about pages it was taking away.
TEST_F(MainWindow, GoesAwayWithoutAWarning)
{
    m_window->show();
    ASSERT_TRUE(run_main_loop_until([this] { return m_window->get_mapped(); }));
    ::testing::internal::CaptureStderr();
    m_window.reset();
    run_main_loop_until([] { return false; }, 100);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("Gtk-WARNING"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Gtk-CRITICAL"), std::string::npos) << errors;
}

TEST_F(MainWindow, MenuBarHoldsFileMenuAndSettingsSwitches)
{
    ASSERT_NE(file_item(), nullptr);
    std::vector<std::string> labels;
    for (auto* item : find_all<Gtk::MenuItem>(*file_item()->get_submenu()))
        labels.push_back(item->get_label());
    EXPECT_EQ(labels,
              (std::vector<std::string>{"_Preferences", "_About", "A_dd Account\u2026", "_Remove Account", "_Quit"}));

    ASSERT_NE(settings_item(), nullptr);
    auto* image = dynamic_cast<Gtk::Image*>(settings_item()->get_child());
    EXPECT_EQ(image->property_icon_name().get_value(), "applications-system");
    // The switches show the model: no run yet, and a fresh settings file
    // with start on login and notifications on.
    const std::pair<const char*, bool> shown[] = {
        {"Enable Sync", false}, {"Start on login", true}, {"Enable Notifications", true}};
    for (const auto& [text, on] : shown) {
        auto found = switch_row(text);
        ASSERT_NE(found.toggle, nullptr) << text;
        EXPECT_EQ(found.toggle->get_active(), on) << text;
        EXPECT_EQ(found.state->get_text(), on ? "ON" : "OFF") << text;
    }
}

// The menus are the model's intents: what the model does not allow now is
// greyed, here as in both trays, and comes back when the model allows it.
TEST_F(MainWindow, TheMenusGreyWhatTheModelDoesNotAllow)
{
    Intents& intents = m_window->sync_model().intents();
    auto remove_item = [this] {
        for (auto* item : find_all<Gtk::MenuItem>(*file_item()->get_submenu()))
            if (item->get_label() == "_Remove Account")
                return item;
        return static_cast<Gtk::MenuItem*>(nullptr);
    };
    ASSERT_NE(remove_item(), nullptr);
    // A folder but no sign-in: nothing to run a client with.
    EXPECT_FALSE(switch_row("Enable Sync").item->get_sensitive());
    EXPECT_TRUE(remove_item()->get_sensitive());
    EXPECT_TRUE(switch_row("Start on login").item->get_sensitive());

    test_support::make_directories(m_home / ".config/onedrive");
    test_support::write_file(m_home / ".config/onedrive/refresh_token", "token");
    intents.update();
    EXPECT_TRUE(switch_row("Enable Sync").item->get_sensitive());

    // Quitting: nothing that could start a client again.
    bool ended = false;
    m_window->sync_model().shut_down([&] { ended = true; });
    EXPECT_FALSE(switch_row("Enable Sync").item->get_sensitive());
    EXPECT_FALSE(remove_item()->get_sensitive());
    ASSERT_TRUE(run_main_loop_until([&] { return ended; }, 10000));
}

TEST_F(MainWindow, SyncStatusMovesSwitchLabelAndStatusLine)
{
    auto sync = switch_row("Enable Sync");
    m_client.scenario(R"([{"wait": true}])");
    SyncSupervisor& supervisor = m_window->sync_model().supervisor();
    supervisor.start(m_sync_dir.path());
    ASSERT_TRUE(run_main_loop_until([&] { return supervisor.running(); }));
    EXPECT_TRUE(sync.toggle->get_active());
    EXPECT_EQ(sync.state->get_text(), "ON");
    EXPECT_EQ(status_line(), "Sync: Starting...");

    supervisor.stop();
    ASSERT_TRUE(run_main_loop_until([&] { return !supervisor.running(); }));
    EXPECT_FALSE(sync.toggle->get_active());
    EXPECT_EQ(sync.state->get_text(), "OFF");
    EXPECT_EQ(status_line(), "Sync: Stopped");
}

TEST_F(MainWindow, FlippedSwitchesShowTheirStateAndChangeTheSettings)
{
    Settings& settings = m_window->sync_model().settings();
    const std::pair<const char*, std::function<bool()>> switches[] = {
        {"Start on login", [&] { return settings.autostart(); }},
        {"Enable Notifications", [&] { return settings.notifications_enabled(); }},
    };
    for (const auto& [text, stored] : switches) {
        auto found = switch_row(text);
        found.toggle->set_active(false);
        EXPECT_EQ(found.state->get_text(), "OFF") << text;
        EXPECT_FALSE(stored()) << text;
        found.toggle->set_active(true);
        EXPECT_EQ(found.state->get_text(), "ON") << text;
        EXPECT_TRUE(stored()) << text;
    }
    // A change made elsewhere (the first-run window, the tray) shows here.
    settings.set_notifications_enabled(false);
    EXPECT_FALSE(switch_row("Enable Notifications").toggle->get_active());
    EXPECT_EQ(switch_row("Enable Notifications").state->get_text(), "OFF");
}

// A person opens the settings menu from its icon and clicks the text of a
// row, then the switch itself: each click flips the switch exactly once.
TEST_F(MainWindow, ClickOnASwitchRowFlipsItsSwitch)
{
    show();
    auto* menu = settings_item()->get_submenu();
    auto open_menu = [this, menu] {
        if (menu->get_mapped())
            return true;
        if (!click(*settings_item()) || !run_main_loop_until([menu] { return menu->get_mapped(); }, 10000))
            return false;
        // A release right after the menu opens would close it again.
        run_main_loop_until([] { return false; }, 300);
        return true;
    };
    auto autostart = switch_row("Start on login");
    m_window->sync_model().settings().set_autostart(false);
    ASSERT_FALSE(autostart.toggle->get_active());

    ASSERT_TRUE(open_menu());
    ASSERT_TRUE(click(*autostart.text));
    ASSERT_TRUE(run_main_loop_until([&] { return autostart.toggle->get_active(); }, 10000));
    EXPECT_EQ(autostart.state->get_text(), "ON");
    // Releasing the button over a row closes the menu, as for any menu item.
    run_main_loop_until([menu] { return !menu->get_mapped(); }, 1000);

    ASSERT_TRUE(open_menu());
    ASSERT_TRUE(click(*autostart.toggle));
    ASSERT_TRUE(run_main_loop_until([&] { return !autostart.toggle->get_active(); }, 10000));
    run_main_loop_until([] { return false; }, 500);
    EXPECT_FALSE(autostart.toggle->get_active());
    EXPECT_EQ(autostart.state->get_text(), "OFF");
}

TEST_F(MainWindow, AltFOpensTheFileMenu)
{
    show();
    press_key(*m_window, GDK_KEY_f, GDK_MOD1_MASK);
    auto* menu = file_item()->get_submenu();
    EXPECT_TRUE(run_main_loop_until([menu] { return menu->get_mapped(); }, 10000));
}

// F10 opens the menu bar, as in every GTK window with one.
TEST_F(MainWindow, F10OpensTheFileMenu)
{
    show();
    press_key(*m_window, GDK_KEY_F10);
    auto* menu = file_item()->get_submenu();
    EXPECT_TRUE(run_main_loop_until([menu] { return menu->get_mapped(); }, 10000));
}

// The shortcuts the item answers to, as its accelerator group holds them.
std::vector<GtkAccelKey> shortcuts_of(Gtk::MenuItem& item)
{
    std::vector<GtkAccelKey> found;
    GList* closures = gtk_widget_list_accel_closures(GTK_WIDGET(item.gobj()));
    for (GList* node = closures; node; node = node->next) {
        auto* closure = static_cast<GClosure*>(node->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        GtkAccelKey* key = gtk_accel_group_find(
            group, [](GtkAccelKey*, GClosure* c, gpointer wanted) -> gboolean { return c == wanted; }, closure);
        if (key)
            found.push_back(*key);
    }
    g_list_free(closures);
    return found;
}

// Quit answers Ctrl+Q and shows it; About and Remove Account answer nothing
// but their letter in the open menu.
TEST_F(MainWindow, OnlyQuitHasAShortcutAndItHasAModifier)
{
    for (auto* item : find_all<Gtk::MenuItem>(*file_item()->get_submenu())) {
        const auto keys = shortcuts_of(*item);
        if (item->get_label() == "_Quit") {
            ASSERT_EQ(keys.size(), 1u);
            EXPECT_EQ(keys[0].accel_key, guint(GDK_KEY_q));
            EXPECT_EQ(keys[0].accel_mods, GDK_CONTROL_MASK);
            EXPECT_TRUE(keys[0].accel_flags & GTK_ACCEL_VISIBLE);
        } else {
            EXPECT_TRUE(keys.empty()) << item->get_label();
        }
    }
    const auto file_keys = shortcuts_of(*file_item());
    ASSERT_EQ(file_keys.size(), 1u);
    EXPECT_EQ(file_keys[0].accel_mods, GDK_MOD1_MASK);
}

TEST_F(MainWindow, AltFThenAOpensAboutDialog)
{
    show();
    struct Seen {
        bool shown = false;
        std::string program, version, comments, website, website_label, logo;
        std::vector<Glib::ustring> authors;
        bool transient_for_window = false;
        bool modal = false;
    } seen;
    ::MainWindow* window = m_window.get();
    auto watcher = Glib::signal_timeout().connect(
        [&seen, window] {
            for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
                auto* about = dynamic_cast<Gtk::AboutDialog*>(toplevel);
                if (!about || !about->get_mapped())
                    continue;
                seen.shown = true;
                seen.program = about->get_program_name();
                seen.version = about->get_version();
                seen.comments = about->get_comments();
                seen.website = about->get_website();
                seen.website_label = about->get_website_label();
                seen.logo = about->get_logo_icon_name();
                seen.authors = about->get_authors();
                seen.transient_for_window = about->get_transient_for() == window;
                seen.modal = about->get_modal();
                about->response(Gtk::RESPONSE_DELETE_EVENT);
                return false;
            }
            return true;
        },
        20);
    press_key(*m_window, GDK_KEY_f, GDK_MOD1_MASK);
    auto* menu = file_item()->get_submenu();
    ASSERT_TRUE(run_main_loop_until([menu] { return menu->get_mapped(); }, 10000));
    // The open menu takes the letter.
    press_key(*m_window, GDK_KEY_a);
    run_main_loop_until([&seen] { return seen.shown; }, 10000);
    watcher.disconnect();
    run_main_loop_until([] { return false; }, 100);

    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.program, "Nimbrel");
    EXPECT_EQ(seen.version, "1.0.2");
    EXPECT_EQ(seen.logo, "applications-internet");
    EXPECT_EQ(seen.comments.find("A GUI for the OneDrive Linux Client.\n\n"), 0u);
    EXPECT_NE(seen.comments.find("onedrive-cli"), std::string::npos);
    EXPECT_EQ(seen.website, "https://github.com/abraunegg/onedrive");
    EXPECT_FALSE(seen.website_label.empty());
    EXPECT_EQ(seen.authors, (std::vector<Glib::ustring>{"Nimbrel developers"}));
    EXPECT_TRUE(seen.transient_for_window);
    EXPECT_TRUE(seen.modal);
    for (Gtk::Window* toplevel : Gtk::Window::list_toplevels())
        EXPECT_FALSE(dynamic_cast<Gtk::AboutDialog*>(toplevel) && toplevel->get_visible());
}

// Quitting asks the application to quit; here the request leaves the GTK
// main loop.
class Quitting : public MainWindow {
protected:
    void SetUp() override
    {
        MainWindow::SetUp();
        m_window->sync_model().intents().signal_surface_asked().connect([](Intents::Surface surface) {
            if (surface == Intents::Surface::Quit)
                Gtk::Main::quit();
        });
    }

    // Runs the GTK main loop with `act` as its first callback; true when the
    // loop was left by the window rather than by the guard.
    bool main_loop_left_after(std::function<void()> act, unsigned guard_ms = 10000)
    {
        bool guard_fired = false;
        auto guard = Glib::signal_timeout().connect(
            [&guard_fired] {
                guard_fired = true;
                Gtk::Main::quit();
                return false;
            },
            guard_ms);
        Glib::signal_idle().connect_once(act);
        Gtk::Main::run();
        guard.disconnect();
        return !guard_fired;
    }
};

TEST_F(Quitting, CtrlQQuits)
{
    show();
    EXPECT_TRUE(main_loop_left_after([this] { press_key(*m_window, GDK_KEY_q, GDK_CONTROL_MASK); }));
}

// Caps Lock on does not hide the shortcut.
TEST_F(Quitting, CtrlQQuitsWithCapsLock)
{
    show();
    EXPECT_TRUE(main_loop_left_after(
        [this] { press_key(*m_window, GDK_KEY_Q, GdkModifierType(GDK_CONTROL_MASK | GDK_LOCK_MASK)); }));
}

// Without a tray, Ctrl+W closes the window as its close button does.
TEST_F(Quitting, CtrlWWithoutTrayQuits)
{
    show();
    EXPECT_TRUE(main_loop_left_after([this] { press_key(*m_window, GDK_KEY_w, GDK_CONTROL_MASK); }));
}

// The keys that used to quit, remove the account or open About, and Escape
// without a tray to bring the window back: none of them does anything.
TEST_F(Quitting, BareKeysDoNothing)
{
    show();
    bool dialog_seen = false;
    auto watcher = Glib::signal_timeout().connect(
        [&dialog_seen] {
            for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
                auto* dialog = dynamic_cast<Gtk::Dialog*>(toplevel);
                if (dialog && dialog->get_mapped()) {
                    dialog_seen = true;
                    dialog->response(Gtk::RESPONSE_NO);
                }
            }
            return true;
        },
        20);
    for (guint key : {GDK_KEY_q, GDK_KEY_r, GDK_KEY_a, GDK_KEY_w, GDK_KEY_Escape, GDK_KEY_Q}) {
        // Long enough for a dialog to open or the loop to be left.
        EXPECT_FALSE(main_loop_left_after([this, key] { press_key(*m_window, key); }, 400)) << key;
        EXPECT_FALSE(dialog_seen) << key;
        EXPECT_TRUE(m_window->get_visible()) << key;
    }
    watcher.disconnect();
}

TEST_F(Quitting, ClosingWithoutTrayQuits)
{
    show();
    EXPECT_TRUE(main_loop_left_after([this] {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        event->any.window = GDK_WINDOW(g_object_ref(m_window->get_window()->gobj()));
        event->any.send_event = TRUE;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }));
}

TEST_F(MainWindow, AltFThenRAsksWhetherToRemoveTheAccount)
{
    show();
    std::string asked;
    auto watcher = Glib::signal_timeout().connect(
        [&asked] {
            for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
                auto* dialog = dynamic_cast<Gtk::MessageDialog*>(toplevel);
                if (!dialog || !dialog->get_mapped())
                    continue;
                asked = dialog->property_text().get_value();
                dialog->response(Gtk::RESPONSE_NO);
                return false;
            }
            return true;
        },
        20);
    press_key(*m_window, GDK_KEY_f, GDK_MOD1_MASK);
    auto* menu = file_item()->get_submenu();
    ASSERT_TRUE(run_main_loop_until([menu] { return menu->get_mapped(); }, 10000));
    press_key(*m_window, GDK_KEY_r);
    run_main_loop_until([&asked] { return !asked.empty(); }, 10000);
    watcher.disconnect();
    EXPECT_EQ(asked, "Are you sure you want to remove your account?");
}

// The status lookup reads the record of entries in transfer first; once the
// supervisor has stopped the client, nothing is in transfer any more.
TEST_F(MainWindow, StoppedSyncForgetsEntriesInTransfer)
{
    SyncModel& model = m_window->sync_model();
    model.supervisor().read_output_for("Uploading: Docs/big.iso ... 5%\n");
    // A surface that lists the folder afresh asks the reports and the transfers.
    EXPECT_EQ(model.list_folder("")->state_of("Docs"), EntryState::Uploading);
    model.supervisor().stop();
    EXPECT_NE(model.list_folder("")->state_of("Docs"), EntryState::Uploading);
}

TEST_F(MainWindow, ShowHideAlternates)
{
    m_window->sync_model().intents().activate(Intents::show_hide);
    EXPECT_TRUE(m_window->get_visible());
    EXPECT_TRUE(run_main_loop_until([this] { return m_window->get_mapped(); }));
    m_window->sync_model().intents().activate(Intents::show_hide);
    EXPECT_FALSE(m_window->get_visible());
}

TEST_F(MainWindow, LiveOutputDrivesStatusLineAndRows)
{
    const std::string notes_before = row("notes.txt").get_status_text();
    // Only whole lines are read: the rest of this one follows.
    const std::string before = status_line();
    m_window->sync_model().supervisor().read_output_for("Processing 4 applicable JSON items");
    EXPECT_EQ(status_line(), before);
    m_window->sync_model().supervisor().read_output_for(" received from Microsoft OneDrive\n");
    EXPECT_EQ(status_line(), "Sync: Processing file list...");

    m_window->sync_model().supervisor().read_output_for("Uploading: Docs/big.iso ... 5%  |  ETA    00:01:00\n"
                                   "Downloading file: " + m_sync_dir_path() + "/Photos/2024/img.jpg ... 40%\n");
    EXPECT_EQ(status_line(), "Sync: Downloading" + kDash + "Photos/2024/img.jpg");
    EXPECT_EQ(row("Docs").get_status_text(), "Uploading");
    EXPECT_EQ(row("Photos").get_status_text(), "Downloading");
    EXPECT_EQ(row("notes.txt").get_status_text(), notes_before);

    m_window->sync_model().supervisor().read_output_for("Downloading file: Photos/2024/img.jpg ... done\n");
    EXPECT_EQ(row("Photos").get_status_text(), "Synced");
    EXPECT_EQ(row("Docs").get_status_text(), "Uploading");
}

TEST_F(MainWindow, CompletionSyncsEveryRowButSkippedOnes)
{
    report_skipped(*m_window, m_client, "Private|Docs");
    ASSERT_EQ(row("Docs").get_status_text(), "Skipped");
    m_window->sync_model().supervisor().read_output_for("Uploading: Docs/x ... 5%\n");
    m_window->sync_model().supervisor().read_output_for("Sync with Microsoft OneDrive is complete\n");
    EXPECT_EQ(status_line(), "Sync: Sync complete");
    EXPECT_EQ(row("Private").get_status_text(), "Skipped");
    EXPECT_EQ(row("Docs").get_status_text(), "Synced");
    EXPECT_EQ(row("Photos").get_status_text(), "Synced");
    EXPECT_EQ(row("notes.txt").get_status_text(), "Synced");
}

// Part of a line written into the one piece, a Skipped row named in the same
// piece before the completion: the screen ends as if each line had been
// applied in turn.
TEST_F(MainWindow, OnePieceWithManyLinesEndsOnItsLastEffects)
{
    report_skipped(*m_window, m_client, "Private");
    ASSERT_EQ(row("Private").get_status_text(), "Skipped");
    m_window->sync_model().supervisor().read_output_for("Downloading: Private/a ... 1%\nNo changes or items that can be applied\n"
                                   "Uploading new file: notes.txt ... done\nUploading: Docs/");
    EXPECT_EQ(status_line(), "Sync: Uploading" + kDash + "notes.txt");
    EXPECT_EQ(row("Private").get_status_text(), "Synced");
    EXPECT_EQ(row("notes.txt").get_status_text(), "Synced");
    EXPECT_EQ(row("Docs").get_status_text(), "Synced");
    m_window->sync_model().supervisor().read_output_for("y.odt ... 50%\r\n");
    EXPECT_EQ(row("Docs").get_status_text(), "Uploading");
    EXPECT_EQ(status_line(), "Sync: Uploading" + kDash + "Docs/y.odt");
}

// What one completed pass named must not reach the rows at the next one: a
// row the user excluded since then stays excluded.
TEST_F(MainWindow, ALaterCompletionForgetsWhatTheEarlierOneNamed)
{
    m_window->sync_model().supervisor().read_output_for("Downloading: Private/a ... 1%\nNo changes or items that can be applied\n"
                                   "Uploading: Docs/b ... 2%\n");
    EXPECT_EQ(row("Private").get_status_text(), "Synced");
    EXPECT_EQ(row("Docs").get_status_text(), "Uploading");
    report_skipped(*m_window, m_client, "Private");
    ASSERT_EQ(row("Private").get_status_text(), "Skipped");
    m_window->sync_model().supervisor().read_output_for("Sync with Microsoft OneDrive is complete\n");
    EXPECT_EQ(row("Private").get_status_text(), "Skipped");
    EXPECT_EQ(row("Docs").get_status_text(), "Synced");
}

// While the service cannot be reached the status line says so, not
// "Starting..." for as long as the network is away; the client's own words
// take over again when it is back.
TEST_F(MainWindow, TheStatusLineSaysOfflineUntilTheServiceIsBack)
{
    const std::string offline = "Offline \u2014 waiting for the network";
    m_window->sync_model().supervisor().signal_running_changed().emit(true);
    m_window->sync_model().supervisor().read_output_for("Internet connectivity to Microsoft OneDrive service has been interrupted .. "
                                   "re-trying in the background\n");
    EXPECT_EQ(status_line(), offline);
    // A new try while offline is still offline (the switch does not move).
    m_window->sync_model().supervisor().signal_running_changed().emit(true);
    EXPECT_EQ(status_line(), offline);
    m_window->sync_model().supervisor().read_output_for("Internet connectivity to Microsoft OneDrive service has been restored\n");
    EXPECT_NE(status_line(), offline);
    m_window->sync_model().supervisor().read_output_for("Uploading: Docs/x ... 5%\n");
    EXPECT_EQ(status_line(), "Sync: Uploading" + kDash + "Docs/x");
}

// Why sync stopped is said whole in the header at the window's first
// width: wrapped onto more lines, never cut.
TEST_F(MainWindow, TheHeaderSaysTheWholeReasonAtTheDefaultWidth)
{
    m_window->show_all();
    ASSERT_TRUE(run_main_loop_until([&] { return m_window->get_mapped(); }, 10000));
    SyncState failed;
    failed.phase = SyncState::Phase::Error;
    failed.message = "the client exited with code 1";
    failed.client_error = "Unable to upload this file: Projects/quarterly figures/locked spreadsheet.xlsx";
    m_window->sync_model().supervisor().signal_state_changed().emit(failed);
    const std::string whole = "Sync stopped: the client exited with code 1" + kDash +
                              "Unable to upload this file: Projects/quarterly figures/locked spreadsheet.xlsx";
    auto* header = find_first<Gtk::Label>(
        *m_window, [](Gtk::Label& l) { return l.get_style_context()->has_class("heading"); });
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(run_main_loop_until([&] { return header->get_text() == whole; }, 10000)) << header->get_text();
    run_main_loop_until([] { return false; }, 200);

    EXPECT_EQ(m_window->get_width(), 600);
    EXPECT_FALSE(header->get_layout()->is_ellipsized());
    EXPECT_GT(header->get_layout()->get_line_count(), 1) << "too long for one line at this width";
    EXPECT_LE(header->get_allocated_width(), m_window->get_width());
    int width = 0, height = 0;
    header->get_layout()->get_pixel_size(width, height);
    EXPECT_LE(width, header->get_allocated_width()) << "every line fits in the label";
    EXPECT_LE(height, header->get_allocated_height());
}

// The status line is compared with what it shows, not with what the live
// output wrote last: a stop in between must not hide the same text again.
TEST_F(MainWindow, TheSameTextIsShownAgainAfterAStop)
{
    const std::string chunk = "Uploading: Docs/x ... 5%\n";
    m_window->sync_model().supervisor().read_output_for(chunk);
    EXPECT_EQ(status_line(), "Sync: Uploading" + kDash + "Docs/x");
    m_window->sync_model().supervisor().signal_running_changed().emit(false);
    EXPECT_EQ(status_line(), "Sync: Stopped");
    m_window->sync_model().supervisor().read_output_for(chunk);
    EXPECT_EQ(status_line(), "Sync: Uploading" + kDash + "Docs/x");
}

// The client's reports, asked for while the window is built, answer after the
// first live lines: a row those lines changed keeps its newer state, the
// others take the report's, and a report asked later is the newer word.
TEST_F(MainWindow, AReportAskedBeforeALiveChangeLeavesThatRowAlone)
{
    StatusCache& statuses = m_window->sync_model().statuses();
    ASSERT_FALSE(statuses.loaded());
    m_window->sync_model().supervisor().read_output_for("Uploading: Docs/a ... 5%\n"
                                                        "Uploading new file: notes.txt ... done\n");
    ASSERT_EQ(row("notes.txt").get_status_text(), "Synced");
    ASSERT_EQ(row("Docs").get_status_text(), "Uploading");
    // The stand-in client knows nothing of any entry; its report leaves the
    // rows the live output changed since it was asked alone.
    EXPECT_TRUE(run_main_loop_until([&] { return statuses.loaded(); }));
    EXPECT_EQ(row("Docs").get_status_text(), "Uploading");
    EXPECT_EQ(row("Photos").get_status_text(), "Unknown");
    EXPECT_EQ(row("notes.txt").get_status_text(), "Synced");

    m_window->sync_model().statuses().refresh();
    EXPECT_TRUE(run_main_loop_until([this] { return row("notes.txt").get_status_text() == "Unknown"; }));
    // Still in transfer: the transfers under way come before any report.
    EXPECT_EQ(row("Docs").get_status_text(), "Uploading");
}

// A pass over a long list changes more rows than the window lays out in one
// frame. On screen the changes are spread over frames, and a window that is
// not on screen takes them at once; either way every row must end where the
// client's lines put it, later lines must win over earlier ones still
// waiting, and a Skipped row must stay Skipped.
class LongList : public ::testing::TestWithParam<bool> {
protected:
    static constexpr int kRows = 400;

    void SetUp() override
    {
        // Folders: skip_dir, which the tests use to leave one out, names folders only.
        for (int i = 0; i < kRows; ++i)
            test_support::make_directories(m_sync_dir / entry(i));
        report_skipped_by(m_client, "");
        m_window = std::make_unique<WindowUnderTest>(m_sync_dir.path(), m_client.directory() + "/onedrive-cli");
        if (GetParam()) {
            m_window->show();
            ASSERT_TRUE(run_main_loop_until([this] { return m_window->get_mapped(); }));
        }
        // Rows past the first screenful are made a slice at a time.
        ASSERT_TRUE(run_main_loop_until([this] { return m_window->file_list_complete(); }));
        ASSERT_EQ(gui_helpers::list_rows(*m_window).size(), std::size_t(kRows));
    }

    static std::string entry(int i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "entry-%03d.txt", i);
        return name;
    }

    gui_helpers::ListRow row(int i) { return *gui_helpers::list_row(*m_window, m_sync_dir / entry(i)); }

    std::vector<std::string> texts()
    {
        std::vector<std::string> found;
        for (const auto& r : gui_helpers::list_rows(*m_window))
            found.push_back(r.get_status_text());
        return found;
    }

    // Waits for the frames that show what still waits, then compares.
    void expect_texts(const std::function<std::string(int)>& expected)
    {
        std::vector<std::string> wanted;
        for (int i = 0; i < kRows; ++i)
            wanted.push_back(expected(i));
        run_main_loop_until([&] { return texts() == wanted; });
        const std::vector<std::string> shown = texts();
        for (int i = 0; i < kRows; ++i)
            EXPECT_EQ(shown[std::size_t(i)], wanted[std::size_t(i)]) << entry(i);
    }

    std::string uploads(int count = kRows)
    {
        std::string lines;
        for (int i = 0; i < count; ++i)
            lines += "Uploading: " + entry(i) + " ... 5%\n";
        return lines;
    }

    test_support::TempHome m_home;
    // The client the window's model finds: its reports are the test's.
    test_support::StandinClient m_client;
    test_support::TempDir m_sync_dir;
    std::unique_ptr<WindowUnderTest> m_window;
};

TEST_P(LongList, EveryRowEndsOnItsLastState)
{
    report_skipped(*m_window, m_client, entry(7));
    ASSERT_EQ(row(7).get_status_text(), "Skipped");
    // In the same frame: rows still waiting to show "Uploading" are given a
    // later state.
    m_window->sync_model().supervisor().read_output_for(uploads());
    m_window->sync_model().supervisor().read_output_for("Uploading new file: " + entry(kRows - 1) + " ... done\n");
    expect_texts([](int i) { return i == kRows - 1 ? "Synced" : "Uploading"; });

    m_window->sync_model().supervisor().read_output_for("Sync with Microsoft OneDrive is complete\n");
    expect_texts([](int) { return "Synced"; });

    // A row late in the list, whose "Uploading" still waits when the
    // completion comes: it was in transfer then, so it turns "Synced".
    constexpr int late = kRows - 5;
    report_skipped(*m_window, m_client, entry(late));
    m_window->sync_model().supervisor().read_output_for(uploads());
    m_window->sync_model().supervisor().read_output_for("Sync with Microsoft OneDrive is complete\n");
    expect_texts([](int) { return "Synced"; });

    // Only the first entry is in transfer now: the next completion leaves
    // the Skipped row alone.
    report_skipped(*m_window, m_client, entry(late));
    m_window->sync_model().supervisor().read_output_for(uploads(1));
    m_window->sync_model().supervisor().read_output_for("Sync with Microsoft OneDrive is complete\n");
    expect_texts([](int i) { return i == late ? "Skipped" : "Synced"; });
}

// A completion and a new transfer arrive while a whole pass of states still
// waits for frames: the waiting states give way to the later ones.
TEST_P(LongList, LaterLinesOvertakeStatesStillWaiting)
{
    m_window->sync_model().supervisor().read_output_for(uploads());
    m_window->sync_model().supervisor().read_output_for("No changes or items that can be applied\n");
    m_window->sync_model().supervisor().read_output_for("Uploading: " + entry(kRows - 2) + " ... 7%\n");
    expect_texts([](int i) { return i == kRows - 2 ? "Uploading" : "Synced"; });
}

INSTANTIATE_TEST_SUITE_P(OnScreenAndHidden, LongList, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnScreen" : "Hidden";
                         });

// With a tray host on the display the icon embeds, and closing the window
// only hides it: the program goes on running.
class ClosingWithTray : public Quitting {
protected:
    void SetUp() override
    {
        Quitting::SetUp();
        std::vector<std::string> argv{"trayer", "--edge", "top", "--align", "right"};
        Glib::spawn_async("", argv, Glib::SPAWN_SEARCH_PATH, Glib::SlotSpawnChildSetup(), &m_trayer);
        // The tray is the application's; here the test plays that part.
        m_trays = std::make_unique<TrayManager>(m_window->sync_model().intents().group());
        m_window->set_tray_shown([this] { return m_trays->any_shown(); });
    }
    void TearDown() override
    {
        m_window->set_tray_shown({});
        m_trays.reset();
        if (m_trayer > 0) {
            ::kill(m_trayer, SIGTERM);
            ::waitpid(m_trayer, nullptr, 0);
        }
    }
    GPid m_trayer = 0;
    std::unique_ptr<TrayManager> m_trays;
};

TEST_F(ClosingWithTray, HidesTheWindowAndKeepsRunning)
{
    ASSERT_TRUE(run_main_loop_until([this] { return m_window->is_tray_embedded(); }, 15000));
    show();
    bool guard_fired = false;
    bool visible_after_close = true;
    auto guard = Glib::signal_timeout().connect(
        [&] {
            guard_fired = true;
            visible_after_close = m_window->get_visible();
            Gtk::Main::quit();
            return false;
        },
        1500);
    Glib::signal_idle().connect_once([this] {
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        event->any.window = GDK_WINDOW(g_object_ref(m_window->get_window()->gobj()));
        event->any.send_event = TRUE;
        gtk_main_do_event(event);
        gdk_event_free(event);
    });
    Gtk::Main::run();
    guard.disconnect();
    EXPECT_TRUE(guard_fired) << "closing quit the program";
    EXPECT_FALSE(visible_after_close);
}

}  // namespace

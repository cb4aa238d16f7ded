// The XEmbed icon against a real XEmbed tray host (trayer) on the test's Xvfb
// display: when it embeds, what happens when it does not, and what a click
// on it and its menu's entries do to the main window it is wired to, as the
// application wires them. Which tray wins when there are several is
// tray_manager_test's; the StatusNotifierItem is sni_tray_test's.
#include "ui/tray_manager.h"
#include "ui/tray_menu.h"
#include "ui/xembed_tray.h"
#include "gui/window_under_test.h"

#include "support/action_recorder.h"
#include "support/test_support.h"

#include <glibmm/datetime.h>
#include <glibmm/main.h>
#include <glibmm/spawn.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <gtkmm/settings.h>
#include <gtkmm/statusicon.h>
#include <gtest/gtest.h>

#include "gui_helpers.h"
#include "support/log_capture.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The probe that tells when the tray host is ready is a status icon itself.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Phase = SyncState::Phase;
using test_support::run_main_loop_until;

namespace {

// Generous: the suite runs many sanitized programs at once.
const int long_wait_ms = 30000;

const char* const kSetUp = "DEBUG: Tray icon setup complete! Tray should now be visible.";
const char* const kEmbeddedFirst = "DEBUG: Tray icon embedded successfully!";
const char* const kRetrying = "DEBUG: Tray icon not embedded yet, retrying in 2 seconds...";
const char* const kEmbeddedSecond = "DEBUG: Tray icon embedded on second check!";
const char* const kGivenUp = "WARNING: Tray icon failed to embed after retry";

// Collects what the tray logs: its debug lines, and its warnings apart.
class CapturedOutput {
public:
    ~CapturedOutput()
    {
        // Shown when a test fails, so the log explains what happened.
        std::cout << "---- captured log\n" << m_log.text();
    }

    std::string out() const { return lines(true); }
    std::string err() const { return lines(false); }
    bool has_out(const std::string& line) const { return out().find(line + "\n") != std::string::npos; }
    bool has_err(const std::string& line) const { return err().find(line + "\n") != std::string::npos; }

    // True when the debug lines appear in this order.
    bool out_in_order(const std::vector<std::string>& lines) const
    {
        const std::string text = out();
        std::size_t from = 0;
        for (const auto& line : lines) {
            from = text.find(line + "\n", from);
            if (from == std::string::npos)
                return false;
            from += line.size();
        }
        return true;
    }

private:
    std::string lines(bool debug) const
    {
        std::string text;
        for (const auto& message : m_log.messages()) {
            const bool is_debug = message.level == G_LOG_LEVEL_DEBUG || message.level == G_LOG_LEVEL_INFO;
            if (is_debug == debug)
                text += (debug ? "DEBUG: " : "WARNING: ") + message.text + "\n";
        }
        return text;
    }

    test_support::LogCapture m_log;
};

// A trayer process on the test's display, ended with the object.
class TrayHost {
public:
    TrayHost()
    {
        Glib::spawn_async("", std::vector<std::string>{"trayer", "--edge", "top", "--align", "right",
                                                        "--widthtype", "request", "--height", "32"},
                          Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup(),
                          &m_pid);
    }
    ~TrayHost()
    {
        resume();
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        Glib::spawn_close_pid(m_pid);
    }

    // Waits until the host embeds an icon of ours, then takes that icon away.
    bool wait_ready()
    {
        auto probe = Gtk::StatusIcon::create("image-missing");
        const bool ready = run_main_loop_until([&] { return probe->is_embedded(); }, long_wait_ms);
        probe.reset();
        run_main_loop_until([] { return false; }, 100);
        return ready;
    }
    // A stopped host leaves dock requests queued until it goes on.
    void pause() { ::kill(m_pid, SIGSTOP); }
    void resume() { ::kill(m_pid, SIGCONT); }

private:
    Glib::Pid m_pid = 0;
};

// The status icon's own window, which the tray host reparents.
Gtk::Window* tray_icon_window()
{
    for (auto* window : Gtk::Window::list_toplevels()) {
        if (std::string(G_OBJECT_TYPE_NAME(window->gobj())) == "GtkTrayIcon")
            return window;
    }
    return nullptr;
}

// Clicks the middle of a widget's window on the X display, as a user would.
void click(Gtk::Widget& widget, int button)
{
    int x = 0, y = 0;
    widget.get_window()->get_origin(x, y);
    // A widget's allocation is relative to the window it draws on, which may
    // be its parent's (a menu item draws on its menu's window).
    const auto allocation = widget.get_allocation();
    if (!widget.get_has_window()) {
        x += allocation.get_x();
        y += allocation.get_y();
    }
    x += allocation.get_width() / 2;
    y += allocation.get_height() / 2;
    ASSERT_TRUE(gui_helpers::xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                                     std::to_string(button)));
}

std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

SyncState state_of(Phase phase, const std::string& item = "")
{
    SyncState state;
    state.phase = phase;
    state.current_item = item;
    return state;
}

// One line of the open menu: its label ("-" for a separator) and whether it can be chosen.
struct MenuLine {
    std::string label;
    bool sensitive;
    bool operator==(const MenuLine& other) const { return label == other.label && sensitive == other.sensitive; }
};

std::ostream& operator<<(std::ostream& out, const MenuLine& line)
{
    return out << '"' << line.label << '"' << (line.sensitive ? "" : " (insensitive)");
}

std::vector<MenuLine> menu_lines(Gtk::Menu& menu)
{
    std::vector<MenuLine> lines;
    for (auto* child : menu.get_children()) {
        if (dynamic_cast<Gtk::SeparatorMenuItem*>(child)) {
            lines.push_back({"-", child->get_sensitive()});
            continue;
        }
        auto* item = dynamic_cast<Gtk::MenuItem*>(child);
        lines.push_back({item ? std::string(item->get_label()) : "<not an item>", child->get_sensitive()});
        if (item) {
            EXPECT_FALSE(item->get_use_underline()) << item->get_label();
        }
    }
    return lines;
}

Gtk::MenuItem* item_labelled(Gtk::Menu& menu, const std::string& label)
{
    for (auto* child : menu.get_children()) {
        auto* item = dynamic_cast<Gtk::MenuItem*>(child);
        if (item && item->get_label() == label)
            return item;
    }
    return nullptr;
}

}  // namespace

// The XEmbed icon and the main window, wired as the application wires them:
// the icon's clicks reach the window, and the window's close button asks the
// icon whether it is in a tray.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override { Gtk::Settings::get_default()->property_gtk_icon_theme_name() = "Adwaita"; }

    void TearDown() override
    {
        m_tray.reset();
        m_window.reset();
        // Let GTK finish destroying the window and its icon before the next test.
        run_main_loop_until([] { return false; }, 50);
    }

    void open()
    {
        m_window = std::make_unique<gui_helpers::WindowUnderTest>(m_sync_dir.path());
        count_quits();
        m_tray = std::make_unique<XEmbedTray>();
        m_tray->signal_shown_changed().connect([this] { ++m_shown_changed; });
        // The window answers its own intents, as in the program.
        Intents& intents = m_window->sync_model().intents();
        m_tray->signal_show_hide().connect([&intents] { intents.activate(Intents::show_hide); });
        m_actions = test_support::actions_doing({
            {"show-hide", [&intents] { intents.activate(Intents::show_hide); }},
            {"about", [&intents] { intents.activate(Intents::about); }},
            {"preferences", [this] { ++m_preferences; }},
            {"sync", [this] { ++m_pause_resume; }},
            {"open-folder", [this] { ++m_open_folder; }},
            {"quit", [this] { ++m_exit; }},
        });
        m_tray->set_actions(m_actions);
        m_window->set_tray_shown([this] { return m_tray && m_tray->shown(); });
        m_started = Clock::now();
        m_tray->start();
    }

    // The window's quit intent, whichever way it was asked.
    void count_quits()
    {
        m_window->sync_model().intents().signal_surface_asked().connect([this](Intents::Surface surface) {
            if (surface == Intents::Surface::Quit)
                ++m_quit_requested;
        });
    }

    // Opens with a tray host ready and answers the icon in the tray.
    void open_in_tray(Gtk::Window*& icon)
    {
        open();
        ASSERT_TRUE(run_main_loop_until([&] { return m_window->is_tray_embedded(); }, long_wait_ms));
        icon = tray_icon_window();
        ASSERT_NE(icon, nullptr);
    }

    bool wait_out(const std::string& line) { return run_main_loop_until([&] { return m_output.has_out(line); }, long_wait_ms); }

    // Runs the main loop until `line` turns up, failing if the icon counted as shown first.
    void expect_not_shown_until(const std::string& line)
    {
        bool shown_early = false;
        run_main_loop_until([&] {
            if (m_output.has_out(line) || m_output.has_err(line))
                return true;
            shown_early = shown_early || m_window->is_tray_embedded();
            return false;
        }, long_wait_ms);
        EXPECT_FALSE(shown_early) << "shown before " << line;
    }

    test_support::TempHome m_home;
    test_support::TempDir m_sync_dir;
    CapturedOutput m_output;
    std::unique_ptr<gui_helpers::WindowUnderTest> m_window;
    std::unique_ptr<XEmbedTray> m_tray;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    Clock::time_point m_started;
    int m_shown_changed = 0;
    int m_quit_requested = 0;
    int m_pause_resume = 0;
    int m_open_folder = 0;
    int m_preferences = 0;
    int m_exit = 0;
};

TEST_F(TrayTest, EmbedsAtTheFirstCheck)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    open();
    EXPECT_TRUE(m_tray->checking());

    expect_not_shown_until(kEmbeddedFirst);
    ASSERT_TRUE(wait_out(kSetUp));

    EXPECT_GE(since(m_started), 500ms);
    EXPECT_TRUE(m_tray->shown());
    EXPECT_FALSE(m_tray->checking());
    EXPECT_TRUE(m_window->is_tray_embedded());
    EXPECT_EQ(m_shown_changed, 1);
    EXPECT_FALSE(m_output.has_out(kRetrying));
    EXPECT_TRUE(m_output.out_in_order({
        "DEBUG: Tray icon object created successfully",
        kEmbeddedFirst,
        kSetUp,
    }));
    auto* icon = tray_icon_window();
    ASSERT_NE(icon, nullptr);
    // The state line of the default state (sync switched off).
    EXPECT_EQ(icon->get_tooltip_text(), "Paused");
    EXPECT_FALSE(m_window->get_visible());
    EXPECT_EQ(m_output.err(), "");
}

TEST_F(TrayTest, EmbedsLateAtTheSecondCheck)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    host.pause();
    open();

    expect_not_shown_until(kRetrying);
    EXPECT_TRUE(m_tray->checking());
    EXPECT_NE(tray_icon_window(), nullptr) << "the icon waits for the tray";
    host.resume();

    expect_not_shown_until(kEmbeddedSecond);
    ASSERT_TRUE(wait_out(kSetUp));
    EXPECT_GE(since(m_started), 2500ms);
    EXPECT_TRUE(m_tray->shown());
    EXPECT_TRUE(m_window->is_tray_embedded());
    EXPECT_FALSE(m_window->get_visible());
    EXPECT_EQ(m_output.err(), "");
}

TEST_F(TrayTest, WithoutHostTheIconIsGivenUpForGood)
{
    open();

    expect_not_shown_until(kGivenUp);
    EXPECT_GE(since(m_started), 2500ms);
    EXPECT_TRUE(m_output.out_in_order({kRetrying}));
    EXPECT_FALSE(m_output.has_out(kSetUp));
    EXPECT_TRUE(m_tray->given_up());
    EXPECT_FALSE(m_tray->checking());
    EXPECT_FALSE(m_tray->icon()) << "the icon is dropped";
    EXPECT_EQ(tray_icon_window(), nullptr);
    EXPECT_EQ(m_shown_changed, 1) << "the owner hears that the icon is given up";

    // Nothing retries later, not even start() again: nothing says a tray came.
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    m_tray->start();
    run_main_loop_until([] { return false; }, 3000);
    EXPECT_EQ(tray_icon_window(), nullptr);
    EXPECT_FALSE(m_window->is_tray_embedded());
}

// With no tray of either kind the manager says so, and the window it is
// wired to is then the way to the program: shown, and closing it quits.
TEST_F(TrayTest, WithoutAnyTrayTheWindowIsShownAndClosingItQuits)
{
    m_window = std::make_unique<gui_helpers::WindowUnderTest>(m_sync_dir.path());
    count_quits();
    TrayManager trays(m_window->sync_model().intents().group(), TrayManager::Choice::Automatic, false);
    m_window->set_tray_shown([&trays] { return trays.any_shown(); });
    trays.signal_no_tray().connect([this] {
        m_window->show();
        m_window->present();
    });

    ASSERT_TRUE(run_main_loop_until([&] { return m_window->get_mapped(); }, long_wait_ms));
    // Nothing owns the display's tray selection: no icon is tried, so no
    // embedding checks hold the window back.
    EXPECT_EQ(trays.xembed(), nullptr);
    EXPECT_FALSE(m_output.has_err(kGivenUp));
    EXPECT_FALSE(m_window->is_tray_embedded());
    gui_helpers::press_key(*m_window, GDK_KEY_w, GDK_CONTROL_MASK);
    EXPECT_EQ(m_quit_requested, 1);
}

// The close button asks at every close whether the icon is still in a tray:
// once the host is gone, closing quits instead of hiding the window for good.
TEST_F(TrayTest, EmbeddedStateIsReadAfreshWhenTheHostGoesAway)
{
    auto host = std::make_unique<TrayHost>();
    ASSERT_TRUE(host->wait_ready());
    Gtk::Window* icon = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_in_tray(icon));
    const int announced = m_shown_changed;

    host.reset();
    EXPECT_TRUE(run_main_loop_until([&] { return !m_window->is_tray_embedded(); }, long_wait_ms));
    EXPECT_TRUE(run_main_loop_until([&] { return m_shown_changed > announced; }, long_wait_ms))
        << "the owner hears that the tray went";
    m_window->show();
    ASSERT_TRUE(run_main_loop_until([&] { return m_window->get_mapped(); }, long_wait_ms));
    gui_helpers::press_key(*m_window, GDK_KEY_w, GDK_CONTROL_MASK);
    EXPECT_EQ(m_quit_requested, 1);
}

TEST_F(TrayTest, PrimaryClickShowsAndHidesTheWindow)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    Gtk::Window* icon = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_in_tray(icon));
    ASSERT_TRUE(wait_out(kSetUp));

    click(*icon, 1);
    EXPECT_TRUE(run_main_loop_until([&] { return m_window->get_visible(); }, long_wait_ms));
    click(*icon, 1);
    EXPECT_TRUE(run_main_loop_until([&] { return !m_window->get_visible(); }, long_wait_ms));
}

// With the icon in a tray, Ctrl+W and Escape hide the window as its close
// button does, and the program goes on.
TEST_F(TrayTest, CtrlWAndEscapeHideTheWindow)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    Gtk::Window* icon = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_in_tray(icon));
    for (auto [key, modifiers] : {std::pair{GDK_KEY_w, GDK_CONTROL_MASK}, std::pair{GDK_KEY_Escape, GdkModifierType(0)}}) {
        m_window->show();
        ASSERT_TRUE(run_main_loop_until([&] { return m_window->get_mapped(); }, long_wait_ms));
        gui_helpers::press_key(*m_window, key, modifiers);
        EXPECT_TRUE(run_main_loop_until([&] { return !m_window->get_visible(); }, long_wait_ms)) << key;
    }
    EXPECT_EQ(m_quit_requested, 0);
}

// The tooltip and the picture follow the state, and only a change that shows
// reaches the icon: a client ticking through items of the same file costs
// the tray nothing.
TEST_F(TrayTest, TooltipAndIconFollowTheStateOnlyWhenTheyChange)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    Gtk::Window* icon = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_in_tray(icon));
    int tooltip_sets = 0, picture_sets = 0;
    auto tooltip_changed = icon->property_tooltip_text().signal_changed().connect([&] { ++tooltip_sets; });
    // From the build tree the icon is a picture; installed, a theme name.
    auto picture_changed = m_tray->icon()->property_pixbuf().signal_changed().connect([&] { ++picture_sets; });
    auto name_changed = m_tray->icon()->property_icon_name().signal_changed().connect([&] { ++picture_sets; });

    // Changes close together are shown together, a fraction of a second apart.
    auto shows = [&](const std::string& tooltip_start) {
        return run_main_loop_until(
            [&] { return std::string(icon->get_tooltip_text()).rfind(tooltip_start, 0) == 0; }, long_wait_ms);
    };
    SyncState syncing = state_of(Phase::Syncing, "Documents/report.odt");
    m_tray->set_state(syncing);
    EXPECT_TRUE(shows("Syncing Documents/report.odt"));
    EXPECT_EQ(picture_sets, 1) << "the paused picture made way for the syncing one";
    const int tooltips_after_change = tooltip_sets;
    EXPECT_GE(tooltips_after_change, 1);

    for (int done = 1; done <= 50; ++done) {
        syncing.items_done = done;
        syncing.items_total = 50;
        m_tray->set_state(syncing);
    }
    run_main_loop_until([] { return false; }, 500);
    EXPECT_EQ(tooltip_sets, tooltips_after_change);
    EXPECT_EQ(picture_sets, 1);

    // Another file of the same pass changes the words but not the picture.
    m_tray->set_state(state_of(Phase::Syncing, "Photos/beach.jpg"));
    EXPECT_TRUE(shows("Syncing Photos/beach.jpg"));
    EXPECT_EQ(picture_sets, 1);

    SyncState done = state_of(Phase::UpToDate);
    done.last_pass_unix = Glib::DateTime::create_now_local().to_unix();
    m_tray->set_state(done);
    EXPECT_TRUE(shows("Up to date\nLast sync at ")) << icon->get_tooltip_text();
    EXPECT_EQ(picture_sets, 2);
    tooltip_changed.disconnect();
    picture_changed.disconnect();
    name_changed.disconnect();
}

TEST_F(TrayTest, RightClickMenuShowsTheStateAndItsEntriesWork)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    Gtk::Window* icon = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_in_tray(icon));
    ASSERT_TRUE(wait_out(kSetUp));

    // Opens the menu with a right click; answers it once it is on screen.
    auto open_menu = [&]() -> Gtk::Menu* {
        click(*icon, 3);
        Gtk::Menu* menu = nullptr;
        run_main_loop_until([&] { return (menu = m_tray->menu()) && menu->get_mapped(); }, long_wait_ms);
        return menu && menu->get_mapped() ? menu : nullptr;
    };
    auto choose = [&](const std::string& label) {
        Gtk::Menu* menu = open_menu();
        ASSERT_NE(menu, nullptr);
        auto* item = item_labelled(*menu, label);
        ASSERT_NE(item, nullptr) << label;
        run_main_loop_until([&] { return item->get_mapped() && item->get_allocated_width() > 1; }, long_wait_ms);
        click(*item, 1);
    };

    // The first line tells the state and cannot be chosen; the pause entry
    // says what it will do.
    struct Look {
        SyncState state;
        std::vector<MenuLine> lines;
    };
    SyncState failed = state_of(Phase::Error);
    failed.message = "the client exited with code 1";
    const Look looks[] = {
        {state_of(Phase::UpToDate),
         {{"Up to date", false}, {"-", true}, {"Show/Hide", true}, {"Pause Sync", true},
          {"Open Sync Folder", true}, {"Preferences", true}, {"-", true}, {"About", true}, {"Exit", true}}},
        {state_of(Phase::Paused),
         {{"Paused", false}, {"-", true}, {"Show/Hide", true}, {"Resume Sync", true},
          {"Open Sync Folder", true}, {"Preferences", true}, {"-", true}, {"About", true}, {"Exit", true}}},
        {failed,
         {{"Sync stopped: the client exited with code 1", false}, {"-", true}, {"Show/Hide", true},
          {"Resume Sync", true}, {"Open Sync Folder", true}, {"Preferences", true}, {"-", true}, {"About", true}, {"Exit", true}}},
        {state_of(Phase::SignedOut),
         {{"Not signed in", false}, {"-", true}, {"Show/Hide", true}, {"Pause Sync", false},
          {"Open Sync Folder", true}, {"Preferences", true}, {"-", true}, {"About", true}, {"Exit", true}}},
    };
    // The entries follow their actions: the model disables "sync" while
    // nobody is signed in, and the menu greys Pause Sync for it.
    auto sync = Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(m_actions->lookup_action("sync"));
    for (const Look& look : looks) {
        SCOPED_TRACE(look.lines.front().label);
        sync->set_enabled(look.state.phase != Phase::SignedOut);
        m_tray->set_state(look.state);
        Gtk::Menu* menu = open_menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu_lines(*menu), look.lines);
        menu->popdown();
        run_main_loop_until([&] { return !menu->get_mapped(); }, long_wait_ms);
    }

    // An open menu follows too.
    m_tray->set_state(state_of(Phase::UpToDate));
    sync->set_enabled(true);
    Gtk::Menu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    sync->set_enabled(false);
    EXPECT_FALSE(menu_lines(*menu)[3].sensitive);
    sync->set_enabled(true);
    EXPECT_TRUE(menu_lines(*menu)[3].sensitive);
    menu->popdown();
    run_main_loop_until([&] { return !menu->get_mapped(); }, long_wait_ms);

    choose("Show/Hide");
    EXPECT_TRUE(run_main_loop_until([&] { return m_window->get_visible(); }, long_wait_ms));
    choose("Show/Hide");
    EXPECT_TRUE(run_main_loop_until([&] { return !m_window->get_visible(); }, long_wait_ms));

    struct Counted {
        const char* label;
        int* count;
    };
    for (const Counted& entry : {Counted{"Pause Sync", &m_pause_resume}, Counted{"Open Sync Folder", &m_open_folder},
                                 Counted{"Preferences", &m_preferences},
                                 Counted{"Exit", &m_exit}}) {
        SCOPED_TRACE(entry.label);
        choose(entry.label);
        EXPECT_TRUE(run_main_loop_until([&] { return *entry.count == 1; }, long_wait_ms));
    }

    choose("About");
    Gtk::AboutDialog* about = nullptr;
    EXPECT_TRUE(run_main_loop_until(
        [&] {
            for (auto* window : Gtk::Window::list_toplevels())
                if ((about = dynamic_cast<Gtk::AboutDialog*>(window)) && about->get_mapped())
                    return true;
            return false;
        },
        long_wait_ms));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->get_program_name(), "Nimbrel");
    about->response(Gtk::RESPONSE_DELETE_EVENT);
}

// The menu of several accounts, as GTK draws it for the XEmbed icon and for a
// host that asks Nimbrel to draw it: a section each, and the warning of an
// account's space in that account's section only, which it leaves again.
TEST(TrayMenuAccounts, EachSectionShowsItsOwnSpaceWarning)
{
    auto actions = Gio::SimpleActionGroup::create();
    for (const char* name : {"sync", "sync.work", "open-folder", "open-folder.work", "show-hide", "add-account",
                             "preferences", "about", "quit"})
        actions->add_action(name);
    std::vector<TrayAccount> accounts{{"", "OneDrive", state_of(Phase::UpToDate)},
                                      {"work", "work", state_of(Phase::UpToDate)}};
    accounts[1].state.quota_warning = 2;
    const std::vector<MenuLine> common{{"Show/Hide", true}, {"Add Account…", true}, {"Preferences", true},
                                       {"-", true},         {"About", true},        {"Exit", true}};
    std::vector<MenuLine> lines{{"OneDrive: Up to date", false},
                                {"Pause Sync", true},
                                {"Open Sync Folder", true},
                                {"-", true},
                                {"work: Up to date", false},
                                {"work: OneDrive is almost out of space", false},
                                {"Pause Sync", true},
                                {"Open Sync Folder", true},
                                {"-", true}};
    lines.insert(lines.end(), common.begin(), common.end());
    EXPECT_EQ(menu_lines(*build_tray_menu(tray_look(accounts, 0), actions)), lines);

    accounts[1].state.quota_warning = 0;
    lines.erase(lines.begin() + 5);
    EXPECT_EQ(menu_lines(*build_tray_menu(tray_look(accounts, 0), actions)), lines);
}

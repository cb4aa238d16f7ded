// Which tray the icon goes to, at start and as trays come and go: the
// tests' own StatusNotifierWatcher for the item, trayer for the XEmbed icon.
#include "ui/tray_manager.h"

#include <giomm/simpleactiongroup.h>

#include "gui/sni_support.h"

#include <gtkmm/menuitem.h>
#include <gtkmm/settings.h>

#include <map>

#include <memory>
#include <unistd.h>

// The probe that tells when trayer is ready is a status icon itself.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace sni_support;
using test_support::run_main_loop_until;
using Shown = TrayManager::Shown;

namespace {

// The D-Bus name by which StatusNotifierItem programs find the watcher; start_watcher waits until
// it has an owner.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

// A started trayer process is not yet a usable tray, so this returns only once a probe icon has
// been embedded, or the wait has run out.
std::unique_ptr<Child> start_trayer()
{
    auto trayer = std::make_unique<Child>(std::vector<std::string>{
        "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"});
    auto probe = Gtk::StatusIcon::create("image-missing");
    // An EXPECT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(run_main_loop_until([&] { return probe->is_embedded(); }, kLongWaitMs));
    // The probe must be gone from the tray before the test looks at the manager's own icon; the
    // loop runs on to let that happen.
    probe.reset();
    run_main_loop_until([] { return false; }, 100);
    return trayer;
}

class TrayManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Gtk::Settings::get_default()->property_gtk_icon_theme_name() = "Adwaita"; }
    // The manager goes first, so it does not see the watcher and trayer leave and react to that
    // during cleanup.
    void TearDown() override
    {
        m_trays.reset();
        m_watcher.reset();
        m_trayer.reset();
        run_main_loop_until([] { return false; }, 50);
    }

    void start_watcher(const std::vector<std::string>& flags = {"--host"})
    {
        std::vector<std::string> argv = {"/usr/bin/python3", source_path("tests/support/sni_watcher.py")};
        argv.insert(argv.end(), flags.begin(), flags.end());
        m_watcher = std::make_unique<Child>(argv);
        ASSERT_TRUE(run_main_loop_until([&] { return m_client.has_owner(kWatcher); }, kLongWaitMs));
    }
    void set_host(bool present)
    {
        m_client.call(kWatcher, "/StatusNotifierWatcher", "org.nimbrel.TestWatcher", "SetHost",
                      Glib::VariantContainerBase::create_tuple(Glib::Variant<bool>::create(present)));
    }
    void open(TrayManager::Choice choice = TrayManager::Choice::Automatic)
    {
        // Stand-ins for the application's intents the menus activate.
        auto actions = Gio::SimpleActionGroup::create();
        for (const char* name : {"show-hide", "sync", "open-folder", "preferences", "about", "quit"})
            actions->add_action(name, [this, name = std::string(name)] { ++m_activated[name]; });
        m_trays = std::make_unique<TrayManager>(actions, choice, false);
        m_trays->signal_no_tray().connect([this] { ++m_no_tray; });
        m_trays->signal_show_hide().connect([this] { ++m_show_hide; });
    }
    bool wait_for(Shown shown)
    {
        return run_main_loop_until([&] { return m_trays->shown() == shown; }, kLongWaitMs);
    }

    // The item's name on the bus: this process's only one.
    std::string item_name()
    {
        const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-";
        auto reply = m_client.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
        if (!reply)
            return "";
        Glib::Variant<std::vector<Glib::ustring>> names;
        reply->get_child(names, 0);
        for (const Glib::ustring& name : names.get())
            if (name.raw().rfind(prefix, 0) == 0)
                return name;
        return "";
    }

    Client m_client;
    std::unique_ptr<Child> m_watcher;
    std::unique_ptr<Child> m_trayer;
    std::unique_ptr<TrayManager> m_trays;
    int m_no_tray = 0;
    int m_show_hide = 0;
    std::map<std::string, int> m_activated;
};

TEST_F(TrayManagerTest, NoTrayAtAllEndsInNoTrayOnce)
{
    open();
    ASSERT_TRUE(run_main_loop_until([&] { return m_no_tray > 0; }, kLongWaitMs));
    EXPECT_FALSE(m_trays->any_shown());
    EXPECT_EQ(m_trays->xembed(), nullptr) << "no XEmbed tray owns the selection: no icon to wait for";
    run_main_loop_until([] { return false; }, 500);
    EXPECT_EQ(m_no_tray, 1);
}

// A panel that starts after Nimbrel (at login, say), long after the start
// decided there was no tray: its tray gets the icon when it announces itself.
TEST_F(TrayManagerTest, XEmbedTrayStartedLaterGetsTheIcon)
{
    open();
    ASSERT_TRUE(run_main_loop_until([&] { return m_no_tray > 0; }, kLongWaitMs));
    run_main_loop_until([] { return false; }, 3000);
    m_trayer = start_trayer();
    EXPECT_TRUE(wait_for(Shown::XEmbed));
    EXPECT_EQ(m_no_tray, 1);
}

// A panel restarting: its host is back before the window needs to stand in.
TEST_F(TrayManagerTest, HostBackWithinAMomentShowsNoWindow)
{
    start_watcher();
    open();
    ASSERT_TRUE(wait_for(Shown::StatusNotifier));
    set_host(false);
    run_main_loop_until([] { return false; }, 1000);
    set_host(true);
    ASSERT_TRUE(wait_for(Shown::StatusNotifier));
    run_main_loop_until([] { return false; }, 3000);
    EXPECT_EQ(m_no_tray, 0);
}

// A host that draws no menu of its own asks the item for it (ContextMenu):
// the menu pops up, with the state line and entries that work.
TEST_F(TrayManagerTest, ContextMenuPopsUpTheMenuAndItsEntriesWork)
{
    start_watcher();
    open();
    SyncState paused;
    paused.phase = SyncState::Phase::Paused;
    m_trays->set_state(paused);
    ASSERT_TRUE(wait_for(Shown::StatusNotifier));
    EXPECT_EQ(m_trays->popup_menu(), nullptr);

    const std::string item = item_name();
    ASSERT_NE(item, "");
    auto context_menu = [&] {
        ASSERT_TRUE(m_client.call(item, SniTray::object_path, "org.kde.StatusNotifierItem", "ContextMenu",
                                  Glib::VariantContainerBase::create_tuple(
                                      {Glib::Variant<gint32>::create(300), Glib::Variant<gint32>::create(200)})));
        ASSERT_TRUE(run_main_loop_until([&] { return m_trays->popup_menu() != nullptr; }, kLongWaitMs));
    };
    context_menu();
    std::vector<std::string> labels;
    std::map<std::string, Gtk::MenuItem*> items;
    for (Gtk::Widget* child : m_trays->popup_menu()->get_children()) {
        auto* entry = dynamic_cast<Gtk::MenuItem*>(child);
        labels.push_back(entry && entry->get_label() != "" ? std::string(entry->get_label()) : "-");
        if (entry)
            items[entry->get_label()] = entry;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Paused", "-", "Show/Hide", "Resume Sync", "Open Sync Folder",
                                                 "Preferences", "-", "About", "Exit"}));
    EXPECT_FALSE(items["Paused"]->get_sensitive());
    // Where the host said: its top left corner at the point.
    int x = 0, y = 0;
    m_trays->popup_menu()->get_toplevel()->get_window()->get_origin(x, y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);

    items["Show/Hide"]->activate();
    EXPECT_EQ(m_activated["show-hide"], 1);
    // A second request while one is open replaces it.
    context_menu();
    context_menu();
    m_trays->popup_menu()->popdown();
    EXPECT_TRUE(run_main_loop_until([&] { return m_trays->popup_menu() == nullptr; }, kLongWaitMs));
    context_menu();
    for (Gtk::Widget* child : m_trays->popup_menu()->get_children()) {
        auto* entry = dynamic_cast<Gtk::MenuItem*>(child);
        if (entry && entry->get_label() == "Exit")
            entry->activate();
    }
    EXPECT_EQ(m_activated["quit"], 1);
}

TEST_F(TrayManagerTest, XEmbedWhenNoWatcherHasAHost)
{
    m_trayer = start_trayer();
    start_watcher({});
    open();
    ASSERT_TRUE(wait_for(Shown::XEmbed));
    ASSERT_NE(m_trays->xembed(), nullptr);
    EXPECT_EQ(m_no_tray, 0);
    // The icon's clicks come out of the manager.
    g_signal_emit_by_name(m_trays->xembed()->icon()->gobj(), "activate");
    // The emission above is synchronous, so the count is checked without running the main loop.
    EXPECT_EQ(m_show_hide, 1);
}

// The item wins while its host is there; the XEmbed icon stands in while it
// is not, and goes when it is back.
TEST_F(TrayManagerTest, SwitchesBetweenTheTraysAsTheHostComesAndGoes)
{
    m_trayer = start_trayer();
    start_watcher();
    open();
    ASSERT_TRUE(wait_for(Shown::StatusNotifier));
    EXPECT_EQ(m_trays->xembed(), nullptr) << "no second icon";
    // The second round shows that the first switch back left the manager able to switch again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        set_host(false);
        EXPECT_TRUE(wait_for(Shown::XEmbed));
        set_host(true);
        EXPECT_TRUE(wait_for(Shown::StatusNotifier));
        // Waited for separately, as the item may count as shown before the XEmbed icon has been
        // dropped.
        EXPECT_TRUE(run_main_loop_until([&] { return m_trays->xembed() == nullptr; }, kLongWaitMs));
    }
    EXPECT_EQ(m_no_tray, 0);
}

TEST_F(TrayManagerTest, HostLeavingWithoutAnyOtherTraySaysNoTray)
{
    start_watcher();
    open();
    ASSERT_TRUE(wait_for(Shown::StatusNotifier));
    set_host(false);
    // With no trayer running there is nothing to stand in for the item, so the manager reports no
    // tray instead of switching.
    ASSERT_TRUE(run_main_loop_until([&] { return m_no_tray == 1; }, kLongWaitMs));
    EXPECT_EQ(m_trays->shown(), Shown::None);
    // A host that comes later is used.
    set_host(true);
    EXPECT_TRUE(wait_for(Shown::StatusNotifier));
}

TEST_F(TrayManagerTest, XEmbedTrayLeavingSaysNoTrayAndItsReturnIsUsed)
{
    m_trayer = start_trayer();
    open();
    ASSERT_TRUE(wait_for(Shown::XEmbed));
    // Ends the only tray, as no watcher was started here.
    m_trayer.reset();
    ASSERT_TRUE(run_main_loop_until([&] { return m_no_tray == 1; }, kLongWaitMs));
    m_trayer = start_trayer();
    EXPECT_TRUE(wait_for(Shown::XEmbed));
}

// With both kinds of tray there, the user's choice decides, at start and
// when it changes while the program runs: the icon leaves the tray it may
// no longer use (the item leaves the bus), and "none" ends in the verdict
// that shows the window.
TEST_F(TrayManagerTest, TheUsersChoiceOfTrayTakesEffectAtStartAndAtOnce)
{
    using Choice = TrayManager::Choice;
    m_trayer = start_trayer();
    start_watcher();
    const struct {
        Choice choice;
        Shown shown;
    } cases[] = {
        {Choice::XEmbed, Shown::XEmbed},
        {Choice::None, Shown::None},
        {Choice::StatusNotifier, Shown::StatusNotifier},
        {Choice::Automatic, Shown::StatusNotifier},
    };
    const auto item_gone = [&] { return item_name().empty(); };
    for (const auto& at_start : cases) {
        SCOPED_TRACE(Settings::tray_name(at_start.choice));
        m_no_tray = 0;
        open(at_start.choice);
        ASSERT_TRUE(wait_for(at_start.shown));
        if (at_start.shown == Shown::None) {
            EXPECT_TRUE(run_main_loop_until([&] { return m_no_tray == 1; }, kLongWaitMs));
        }
        if (at_start.shown != Shown::StatusNotifier) {
            EXPECT_TRUE(run_main_loop_until(item_gone, kLongWaitMs)) << "no item on the bus";
        }
        if (at_start.shown != Shown::XEmbed) {
            EXPECT_EQ(m_trays->xembed(), nullptr) << "no XEmbed icon";
        }
        for (const auto& later : cases) {
            SCOPED_TRACE(Settings::tray_name(later.choice));
            const int no_tray_before = m_no_tray;
            m_trays->set_choice(later.choice);
            ASSERT_TRUE(wait_for(later.shown));
            if (later.shown != Shown::StatusNotifier) {
                EXPECT_TRUE(run_main_loop_until(item_gone, kLongWaitMs)) << "the item left the bus";
            }
            if (later.shown != Shown::XEmbed) {
                EXPECT_TRUE(run_main_loop_until([&] { return m_trays->xembed() == nullptr; }, kLongWaitMs));
            }
            if (later.shown == Shown::None) {
                EXPECT_TRUE(run_main_loop_until([&] { return m_no_tray > no_tray_before; }, kLongWaitMs))
                    << "no tray any more: the window is shown";
            }
        }
        m_trays.reset();
        run_main_loop_until(item_gone, kLongWaitMs);
    }
}

}  // namespace

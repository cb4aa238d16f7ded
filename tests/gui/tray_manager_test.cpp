// Which tray the icon goes to, at start and as trays come and go: the
// tests' own StatusNotifierWatcher for the item, trayer for the XEmbed icon.
#include "ui/tray_manager.h"

#include <giomm/simpleactiongroup.h>

#include "gui/sni_support.h"

#include <gtkmm/settings.h>

#include <memory>

// The probe that tells when trayer is ready is a status icon itself.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace sni_support;
using test_support::run_main_loop_until;
using Shown = TrayManager::Shown;

namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

std::unique_ptr<Child> start_trayer()
{
    auto trayer = std::make_unique<Child>(std::vector<std::string>{
        "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"});
    auto probe = Gtk::StatusIcon::create("image-missing");
    EXPECT_TRUE(run_main_loop_until([&] { return probe->is_embedded(); }, kLongWaitMs));
    probe.reset();
    run_main_loop_until([] { return false; }, 100);
    return trayer;
}

class TrayManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Gtk::Settings::get_default()->property_gtk_icon_theme_name() = "Adwaita"; }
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
    void open()
    {
        m_trays = std::make_unique<TrayManager>(Gio::SimpleActionGroup::create(), false);
        m_trays->signal_no_tray().connect([this] { ++m_no_tray; });
        m_trays->signal_show_hide().connect([this] { ++m_show_hide; });
    }
    bool wait_for(Shown shown)
    {
        return run_main_loop_until([&] { return m_trays->shown() == shown; }, kLongWaitMs);
    }

    Client m_client;
    std::unique_ptr<Child> m_watcher;
    std::unique_ptr<Child> m_trayer;
    std::unique_ptr<TrayManager> m_trays;
    int m_no_tray = 0;
    int m_show_hide = 0;
};

TEST_F(TrayManagerTest, NoTrayAtAllEndsInNoTrayOnce)
{
    open();
    ASSERT_TRUE(run_main_loop_until([&] { return m_no_tray > 0; }, kLongWaitMs));
    EXPECT_FALSE(m_trays->any_shown());
    run_main_loop_until([] { return false; }, 500);
    EXPECT_EQ(m_no_tray, 1);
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
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        set_host(false);
        EXPECT_TRUE(wait_for(Shown::XEmbed));
        set_host(true);
        EXPECT_TRUE(wait_for(Shown::StatusNotifier));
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
    m_trayer.reset();
    ASSERT_TRUE(run_main_loop_until([&] { return m_no_tray == 1; }, kLongWaitMs));
    m_trayer = start_trayer();
    EXPECT_TRUE(wait_for(Shown::XEmbed));
}

}  // namespace

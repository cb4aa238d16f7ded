// The StatusNotifierItem in a real tray: gtk-sni-tray-standalone, with the
// watcher of its project, on the test's Xvfb display. The icon is drawn, a real click
// on it arrives as Activate, and its right-click menu works.
#include "ui/sni_tray.h"
#include "support/action_recorder.h"

#include "gui/gui_helpers.h"
#include "gui/sni_support.h"

#include <gdkmm/pixbuf.h>

#include <cstdlib>
#include <memory>

using namespace sni_support;
using test_support::run_main_loop_until;
using Phase = SyncState::Phase;

namespace {

// The tray is a bar this high across the top of the screen.
constexpr int kBarHeight = 40;
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

SyncState state_of(Phase phase, const std::string& message = "")
{
    SyncState state;
    state.phase = phase;
    state.message = message;
    return state;
}

// The whole screen, as `import` takes it.
Glib::RefPtr<Gdk::Pixbuf> screenshot(const std::string& path)
{
    if (std::system(("import -window root " + path).c_str()) != 0)
        return {};
    return Gdk::Pixbuf::create_from_file(path);
}

// The middle of the pixels of the bar near `rgb`, or false when none are.
bool find_colour(const Glib::RefPtr<Gdk::Pixbuf>& shot, guint32 rgb, int& x, int& y)
{
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    long sx = 0, sy = 0, n = 0;
    for (int row = 0; row < kBarHeight && row < shot->get_height(); ++row) {
        const guint8* line = shot->get_pixels() + row * shot->get_rowstride();
        for (int col = 0; col < shot->get_width(); ++col) {
            const guint8* p = line + col * shot->get_n_channels();
            if (std::abs(p[0] - r) < 20 && std::abs(p[1] - g) < 20 && std::abs(p[2] - b) < 20) {
                sx += col;
                sy += row;
                ++n;
            }
        }
    }
    if (n < 10)
        return false;
    x = static_cast<int>(sx / n);
    y = static_cast<int>(sy / n);
    return true;
}

class SniRealHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tray's own watcher (--watcher) may be asked to register the
        // tray before it is on the bus, and the tray then ends, on a busy
        // machine: the project's watcher is started first and waited for.
        m_watcher = std::make_unique<Child>(std::vector<std::string>{"status-notifier-watcher"});
        ASSERT_TRUE(run_main_loop_until(
            [&] {
                return m_client.property(kWatcher, "/StatusNotifierWatcher", kWatcher, "IsStatusNotifierHostRegistered")
                    .has_value();
            },
            kLongWaitMs));
        m_host = std::make_unique<Child>(std::vector<std::string>{"gtk-sni-tray-standalone", "--top", "--size", "40"});
        m_tray = std::make_unique<SniTray>(false);
        m_tray->signal_show_hide().connect([this] { ++m_show_hide; });
        m_actions = test_support::actions_doing(
            {{"show-hide", [this] { ++m_show_hide; }}, {"quit", [this] { ++m_exit; }}});
        m_tray->set_actions(m_actions);
        ASSERT_TRUE(run_main_loop_until([&] { return m_tray->shown(); }, kLongWaitMs));
    }
    void TearDown() override
    {
        m_tray.reset();
        m_host.reset();
        m_watcher.reset();
    }

    // Where the tray drew the cloud, once it has.
    bool locate_icon(int& x, int& y, const std::string& name)
    {
        return run_main_loop_until(
            [&] {
                auto shot = screenshot(m_shots / (name + ".png"));
                return shot && find_colour(shot, 0x3584e4, x, y);
            },
            kLongWaitMs);
    }

    test_support::TempDir m_shots;
    Client m_client;
    std::unique_ptr<Child> m_watcher;
    std::unique_ptr<Child> m_host;
    std::unique_ptr<SniTray> m_tray;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    int m_show_hide = 0;
    int m_exit = 0;
};

TEST_F(SniRealHostTest, IconIsDrawnAndFollowsTheState)
{
    m_tray->set_state(state_of(Phase::Error, "the client exited with code 1"));
    int x = 0, y = 0;
    ASSERT_TRUE(locate_icon(x, y, "error")) << "no cloud drawn in the bar";
    // The error badge's red shows next to the cloud, and goes with the error.
    int rx = 0, ry = 0;
    EXPECT_TRUE(run_main_loop_until([&] { return find_colour(screenshot(m_shots / "error.png"), 0xc01c28, rx, ry); },
                                    kLongWaitMs));
    m_tray->set_state(state_of(Phase::UpToDate));
    EXPECT_TRUE(run_main_loop_until(
        [&] {
            auto shot = screenshot(m_shots / "up-to-date.png");
            return !find_colour(shot, 0xc01c28, rx, ry) && find_colour(shot, 0x2a9d3f, rx, ry);
        },
        kLongWaitMs))
        << "the green badge replaced the red one";
    if (const char* keep = std::getenv("NIMBREL_KEEP_SCREENSHOTS"))
        std::system(("cp " + m_shots.path() + "/*.png " + keep).c_str());
}

TEST_F(SniRealHostTest, LeftClickActivatesAndTheMenuWorks)
{
    int x = 0, y = 0;
    ASSERT_TRUE(locate_icon(x, y, "icon"));
    const std::string at = std::to_string(x) + " " + std::to_string(y);
    ASSERT_TRUE(gui_helpers::xdotool("mousemove " + at + " click 1"));
    EXPECT_TRUE(run_main_loop_until([&] { return m_show_hide == 1; }, kLongWaitMs)) << "left click is Activate";

    // The tray draws the menu it reads over dbusmenu; the keyboard picks
    // the first entry that can be chosen, then the last.
    struct Pick {
        const char* keys;
        int* count;
    };
    for (const Pick& pick : {Pick{"Down Return", &m_show_hide}, Pick{"Up Return", &m_exit}}) {
        SCOPED_TRACE(pick.keys);
        const int before = *pick.count;
        ASSERT_TRUE(gui_helpers::xdotool("mousemove " + at + " click 3"));
        run_main_loop_until([] { return false; }, 700);
        if (const char* keep = std::getenv("NIMBREL_KEEP_SCREENSHOTS"))
            screenshot(std::string(keep) + "/menu.png");
        ASSERT_TRUE(gui_helpers::xdotool(std::string("key ") + pick.keys));
        EXPECT_TRUE(run_main_loop_until([&] { return *pick.count == before + 1; }, kLongWaitMs));
    }
}

}  // namespace

// The tray icon against a real XEmbed tray host (trayer) on the test's Xvfb
// display: when it embeds, what happens when it does not, which icon it picks,
// and what a click on it does.
#include "ui/nimbrel.h"
#include "gui/window_under_test.h"

#include "support/test_support.h"

#include <gdkmm/pixbuf.h>
#include <glibmm/main.h>
#include <glibmm/spawn.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/settings.h>
#include <gtkmm/statusicon.h>
#include <gtest/gtest.h>

#include "gui_helpers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The probe that tells when the tray host is ready is a status icon itself.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::run_main_loop_until;

namespace {

const char* const custom_icon_dir = "/usr/share/icons/hicolor/scalable/apps";
const char* const custom_icon_path = "/usr/share/icons/hicolor/scalable/apps/onedrive.png";
const char* const inside_private_mounts = "NIMBREL_TRAY_TEST_PRIVATE_MOUNTS";

// Generous: the suite runs many sanitized programs at once.
const int long_wait_ms = 30000;

// Collects what the window writes to standard output and standard error.
class CapturedOutput {
public:
    CapturedOutput() : m_saved_out(std::cout.rdbuf(m_out.rdbuf())), m_saved_err(std::cerr.rdbuf(m_err.rdbuf())) {}
    ~CapturedOutput()
    {
        std::cout.rdbuf(m_saved_out);
        std::cerr.rdbuf(m_saved_err);
        // Shown when a test fails, so the log explains what happened.
        std::cout << "---- captured stdout\n" << m_out.str() << "---- captured stderr\n" << m_err.str();
    }

    std::string out() const { return m_out.str(); }
    std::string err() const { return m_err.str(); }
    bool has_out(const std::string& line) const { return out().find(line + "\n") != std::string::npos; }
    bool has_err(const std::string& line) const { return err().find(line + "\n") != std::string::npos; }

    // True when the lines appear in stdout in this order.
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
    std::ostringstream m_out;
    std::ostringstream m_err;
    std::streambuf* m_saved_out;
    std::streambuf* m_saved_err;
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
    }

    // Waits until the host embeds an icon of ours, then takes that icon away.
    bool wait_ready()
    {
        auto probe = Gtk::StatusIcon::create("image-missing");
        return run_main_loop_until([&] { return probe->is_embedded(); }, long_wait_ms);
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

Gtk::Menu* open_popup_menu()
{
    for (auto* window : Gtk::Window::list_toplevels()) {
        auto* menu = dynamic_cast<Gtk::Menu*>(window->get_child());
        if (menu && window->get_visible())
            return menu;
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
    int status = 0;
    Glib::spawn_sync("", std::vector<std::string>{"xdotool", "mousemove", std::to_string(x),
                                                  std::to_string(y), "click", std::to_string(button)},
                     Glib::SPAWN_SEARCH_PATH, Glib::SlotSpawnChildSetup(), nullptr, nullptr, &status);
    ASSERT_EQ(status, 0);
}

std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override { Gtk::Settings::get_default()->property_gtk_icon_theme_name() = "Adwaita"; }

    void TearDown() override
    {
        m_window.reset();
        // Let GTK finish destroying the window and its icon before the next test.
        run_main_loop_until([] { return false; }, 50);
    }

    void open_window()
    {
        m_created = Clock::now();
        m_window = std::make_unique<gui_helpers::WindowUnderTest>(m_sync_dir.path());
    }

    // Opens the window with a tray host ready and answers its icon in the tray.
    void open_window_in_tray(Gtk::Window*& icon)
    {
        open_window();
        ASSERT_TRUE(run_main_loop_until([&] { return m_window->is_tray_embedded(); }, long_wait_ms));
        icon = tray_icon_window();
        ASSERT_NE(icon, nullptr);
    }

    bool wait_out(const std::string& line) { return run_main_loop_until([&] { return m_output.has_out(line); }, long_wait_ms); }
    bool wait_err(const std::string& line) { return run_main_loop_until([&] { return m_output.has_err(line); }, long_wait_ms); }

    // Runs the main loop until `line` turns up, failing if the tray got ready first.
    void expect_not_ready_until(const std::string& line)
    {
        bool ready_early = false;
        run_main_loop_until([&] {
            if (m_output.has_out(line) || m_output.has_err(line))
                return true;
            ready_early = ready_early || m_window->is_tray_embedded();
            return false;
        }, long_wait_ms);
        EXPECT_FALSE(ready_early) << "handlers were connected before " << line;
    }

    test_support::TempHome m_home;
    test_support::TempDir m_sync_dir;
    CapturedOutput m_output;
    std::unique_ptr<Nimbrel> m_window;
    Clock::time_point m_created;
};

TEST_F(TrayTest, EmbedsAtTheFirstCheck)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    open_window();

    expect_not_ready_until("DEBUG: Tray icon embedded successfully!");
    ASSERT_TRUE(wait_out("DEBUG: Tray icon setup complete! Tray should now be visible."));

    EXPECT_GE(since(m_created), 1500ms);
    EXPECT_TRUE(m_window->is_tray_embedded());
    EXPECT_FALSE(m_output.has_out("DEBUG: Tray icon not embedded yet, retrying in 2 seconds..."));
    EXPECT_TRUE(m_output.out_in_order({
        "DEBUG: try_create_tray_icon() called",
        "DEBUG: Checking if system tray is available...",
        "DEBUG: Checking for custom icon at: /usr/share/icons/hicolor/scalable/apps/onedrive.png",
        "DEBUG: Custom icon file not found",
        "DEBUG: Trying theme icons...",
        "DEBUG: Tray icon object created successfully",
        "DEBUG: Tray icon is_embedded: false",
        "DEBUG: Scheduling embedding check in 500ms...",
        "DEBUG: check_tray_embedding() called",
        "DEBUG: Tray icon is_embedded: true",
        "DEBUG: Tray icon embedded successfully!",
        "DEBUG: setup_tray_icon() called",
        "DEBUG: Setting up tray icon signals and properties...",
    }));
    auto* icon = tray_icon_window();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->get_tooltip_text(), "Nimbrel - Click to show/hide");
    EXPECT_FALSE(m_window->get_visible());
    // No custom file: the window's own icon is left alone.
    EXPECT_FALSE(m_window->get_icon());
    EXPECT_EQ(m_output.err(), "");
}

TEST_F(TrayTest, EmbedsLateAtTheSecondCheck)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    host.pause();
    open_window();

    expect_not_ready_until("DEBUG: Tray icon not embedded yet, retrying in 2 seconds...");
    ASSERT_TRUE(m_output.has_out("DEBUG: Tray icon is_embedded: false"));
    auto* icon = tray_icon_window();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->get_tooltip_text(), "") << "no tooltip before the icon is ready";
    host.resume();

    expect_not_ready_until("DEBUG: Second embedding check...");
    ASSERT_TRUE(wait_out("DEBUG: Tray icon setup complete! Tray should now be visible."));
    EXPECT_TRUE(m_output.has_out("DEBUG: Tray icon embedded on second check!"));
    EXPECT_GE(since(m_created), 3500ms);
    EXPECT_TRUE(m_window->is_tray_embedded());
    EXPECT_FALSE(m_window->get_visible());
    EXPECT_EQ(m_output.err(), "");
}

TEST_F(TrayTest, WithoutHostTheIconIsDroppedAndTheWindowShown)
{
    open_window();

    expect_not_ready_until("ERROR: Tray icon failed to embed after retry");
    EXPECT_GE(since(m_created), 3500ms);
    EXPECT_TRUE(m_output.out_in_order({
        "DEBUG: Tray icon not embedded yet, retrying in 2 seconds...",
        "DEBUG: Second embedding check...",
        "DEBUG: Tray icon object exists but is not embedded",
    }));
    EXPECT_FALSE(m_output.has_out("DEBUG: setup_tray_icon() called"));
    EXPECT_EQ(tray_icon_window(), nullptr) << "the icon is given up";
    EXPECT_FALSE(m_window->is_tray_embedded());
    // The window is the only way left to reach the program.
    EXPECT_TRUE(run_main_loop_until([&] { return m_window->get_visible(); }, long_wait_ms));

    // Nothing retries later.
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    run_main_loop_until([] { return false; }, 3000);
    EXPECT_EQ(tray_icon_window(), nullptr);
    EXPECT_FALSE(m_window->is_tray_embedded());
}

// Closing the window asks at every close whether the icon is still in a tray.
TEST_F(TrayTest, EmbeddedStateIsReadAfreshWhenTheHostGoesAway)
{
    auto host = std::make_unique<TrayHost>();
    ASSERT_TRUE(host->wait_ready());
    open_window();
    ASSERT_TRUE(run_main_loop_until([&] { return m_window->is_tray_embedded(); }, long_wait_ms));

    host.reset();
    EXPECT_TRUE(run_main_loop_until([&] { return !m_window->is_tray_embedded(); }, long_wait_ms));
}

TEST_F(TrayTest, PrimaryClickShowsAndHidesTheWindow)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    Gtk::Window* icon = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_window_in_tray(icon));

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
    ASSERT_NO_FATAL_FAILURE(open_window_in_tray(icon));
    ASSERT_TRUE(wait_out("DEBUG: Tray icon setup complete! Tray should now be visible."));
    for (auto [key, modifiers] : {std::pair{GDK_KEY_w, GDK_CONTROL_MASK}, std::pair{GDK_KEY_Escape, GdkModifierType(0)}}) {
        m_window->show();
        ASSERT_TRUE(run_main_loop_until([&] { return m_window->get_mapped(); }, long_wait_ms));
        gui_helpers::press_key(*m_window, key, modifiers);
        EXPECT_TRUE(run_main_loop_until([&] { return !m_window->get_visible(); }, long_wait_ms)) << key;
    }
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

TEST_F(TrayTest, RightClickOpensTheMenu)
{
    TrayHost host;
    ASSERT_TRUE(host.wait_ready());
    Gtk::Window* icon = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_window_in_tray(icon));

    // Opens the menu with a right click and clicks one of its items.
    auto choose = [&](const std::string& label) {
        click(*icon, 3);
        Gtk::Menu* menu = nullptr;
        ASSERT_TRUE(run_main_loop_until([&] { return (menu = open_popup_menu()) != nullptr; }, long_wait_ms));
        std::vector<std::string> labels;
        for (auto* child : menu->get_children()) {
            auto* item = dynamic_cast<Gtk::MenuItem*>(child);
            ASSERT_NE(item, nullptr);
            labels.push_back(item->get_label());
            EXPECT_FALSE(item->get_use_underline()) << item->get_label();
        }
        EXPECT_EQ(labels, (std::vector<std::string>{"About", "Show/Hide", "Exit"}));
        auto* item = item_labelled(*menu, label);
        ASSERT_NE(item, nullptr);
        run_main_loop_until([&] { return item->get_mapped() && item->get_allocated_width() > 1; }, long_wait_ms);
        click(*item, 1);
    };

    choose("Show/Hide");
    EXPECT_TRUE(run_main_loop_until([&] { return m_window->get_visible(); }, long_wait_ms));
    EXPECT_TRUE(run_main_loop_until([&] { return open_popup_menu() == nullptr; }, long_wait_ms));
    choose("Show/Hide");
    EXPECT_TRUE(run_main_loop_until([&] { return !m_window->get_visible(); }, long_wait_ms));

    // The About dialog runs its own loop; a timer answers it from inside.
    std::string about_name;
    auto closer = Glib::signal_timeout().connect([&] {
        for (auto* window : Gtk::Window::list_toplevels()) {
            auto* about = dynamic_cast<Gtk::AboutDialog*>(window);
            if (about && about->get_mapped()) {
                about_name = about->get_program_name();
                about->response(Gtk::RESPONSE_DELETE_EVENT);
                return false;
            }
        }
        return true;
    }, 50);
    choose("About");
    EXPECT_TRUE(run_main_loop_until([&] { return !about_name.empty(); }, long_wait_ms));
    closer.disconnect();
    EXPECT_EQ(about_name, "Nimbrel");
}

// The icon theme decides which name the icon gets: a private theme holding
// only some of the names, found through a search path of the test's own.
TEST_F(TrayTest, ThemeNamesAreTriedInOrder)
{
    struct Case {
        std::vector<std::string> names_in_theme;
        std::string expected;
    };
    const Case cases[] = {
        {{"folder-cloud", "cloud-storage", "network-server", "folder"}, "folder-cloud"},
        {{"cloud-storage", "folder"}, "cloud-storage"},
        {{"network-server", "folder"}, "network-server"},
        {{"folder"}, "folder"},
        // GTK carries a "folder" of its own, so even a theme without any of
        // the names never gets as far as the stock icon.
        {{}, "folder"},
    };
    const std::vector<std::string> order = {"folder-cloud", "cloud-storage", "network-server", "folder"};
    auto theme = Gtk::IconTheme::get_default();
    const auto saved_path = theme->get_search_path();
    int number = 0;
    for (const auto& c : cases) {
        const std::string theme_name = "nimbrel-test-" + std::to_string(++number);
        SCOPED_TRACE(theme_name);
        test_support::TempDir icons;
        const std::string apps = icons / (theme_name + "/48x48/apps");
        test_support::make_directories(apps);
        test_support::write_file(icons / (theme_name + "/index.theme"),
                                 "[Icon Theme]\nName=" + theme_name + "\nDirectories=48x48/apps\n\n"
                                 "[48x48/apps]\nSize=48\nType=Fixed\n");
        auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 48, 48);
        pixbuf->fill(0x3080d0ff);
        for (const auto& name : c.names_in_theme)
            pixbuf->save(apps + "/" + name + ".png", "png");
        theme->set_search_path({icons.path()});
        Gtk::Settings::get_default()->property_gtk_icon_theme_name() = theme_name;

        CapturedOutput output;
        m_created = Clock::now();
        auto window = std::make_unique<gui_helpers::WindowUnderTest>(m_sync_dir.path());
        ASSERT_TRUE(run_main_loop_until([&] { return output.has_out("DEBUG: Tray icon object created successfully"); },
                                        long_wait_ms));

        std::vector<std::string> expected_lines;
        for (const auto& name : order) {
            expected_lines.push_back("DEBUG: Checking theme icon: " + name);
            if (name == c.expected) {
                expected_lines.push_back("DEBUG: Theme has icon: " + name);
                expected_lines.push_back("DEBUG: Tray icon created from theme icon: " + name);
                break;
            }
            expected_lines.push_back("DEBUG: Theme does not have icon: " + name);
        }
        EXPECT_FALSE(output.has_out("DEBUG: Trying stock icon..."));
        EXPECT_TRUE(output.out_in_order(expected_lines)) << output.out();
        window.reset();
        run_main_loop_until([] { return false; }, 50);
    }
    theme->set_search_path(saved_path);
}

// The custom icon lives at a fixed system path. The test puts one there only
// inside a private mount namespace: it runs itself again under `unshare
// --mount` with a directory of its own bind-mounted over the system's.
class CustomIconTest : public TrayTest {};

TEST_F(CustomIconTest, FileAtTheFixedPath)
{
    const char* inside = std::getenv(inside_private_mounts);
    if (!inside) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        for (const char* kind : {"image", "garbage"}) {
            SCOPED_TRACE(kind);
            test_support::TempDir icons;
            if (std::string(kind) == "image") {
                auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 64, 64);
                pixbuf->fill(0xd04020ff);
                pixbuf->save(icons / "onedrive.png", "png");
            } else {
                test_support::write_file(icons / "onedrive.png", "this is no picture");
            }
            int status = 0;
            Glib::spawn_sync("", std::vector<std::string>{"unshare", "--mount", "sh", "-c",
                                                          std::string("mount --bind \"$1\" ") + custom_icon_dir +
                                                              " && exec env " + inside_private_mounts +
                                                              "=\"$2\" \"$3\" --gtest_filter='CustomIconTest.*'",
                                                          "sh", icons.path(), kind, self},
                             Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_CHILD_INHERITS_STDIN,
                             Glib::SlotSpawnChildSetup(), nullptr, nullptr, &status);
            EXPECT_EQ(status, 0) << "the run inside the private mount namespace failed";
        }
        return;
    }

    ASSERT_TRUE(test_support::file_exists(custom_icon_path)) << "bind mount missing";
    open_window();
    ASSERT_TRUE(wait_out("DEBUG: Scheduling embedding check in 500ms..."));
    EXPECT_TRUE(m_output.has_out("DEBUG: Checking for custom icon at: " + std::string(custom_icon_path)));
    if (std::string(inside) == "image") {
        EXPECT_TRUE(m_output.out_in_order({
            "DEBUG: Tray icon created from file: " + std::string(custom_icon_path),
            "DEBUG: Tray icon object created successfully",
        }));
        EXPECT_FALSE(m_output.has_out("DEBUG: Trying theme icons..."));
        auto icon = m_window->get_icon();
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->get_width(), 64);
        EXPECT_EQ(m_output.err(), "");
    } else {
        // An unreadable picture only moves the chain on to the theme.
        EXPECT_NE(m_output.err().find("ERROR: Exception creating tray icon from file: "), std::string::npos);
        EXPECT_FALSE(m_output.has_out("DEBUG: Tray icon created from file: " + std::string(custom_icon_path)));
        EXPECT_TRUE(m_output.has_out("DEBUG: Trying theme icons..."));
        EXPECT_FALSE(m_window->get_icon());
    }
}

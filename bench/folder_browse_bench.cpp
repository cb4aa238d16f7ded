// The file list at any depth, next to the bare window of N plain label rows
// in the same process: what a user feels as stalls (a 10 ms heartbeat's
// longest gap) and waits (until the list is complete and drawn), and what
// the process holds (VmRSS). One measurement a run; bench/folder_browse.sh
// runs each three times, each in a process of its own, and prints
// min/median/max and the ratios.
//   folder_browse_bench subfolder N   open a subfolder of N entries from the
//                                     top, go back, open it again; and the
//                                     bare window of N rows
//   folder_browse_bench fill N        a top level of N entries filling, then
//                                     scrolled through from end to end, then
//                                     200 entries made on disk while shown
//   folder_browse_bench visit F N     F folders of N entries visited in turn
//   folder_browse_bench bare N        the bare window of N rows (its VmRSS)
// Needs a display: run it through bench/folder_browse.sh.
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "gui/window_under_test.h"
#include "support/test_support.h"
#include "bare_list.h"
#include "sync_folder.h"
#include "ui/file_list_page.h"

namespace {

constexpr int kBeatMs = 10;
constexpr int kEntriesMadeWhileShown = 200;

// The longest gap between heartbeats while it runs.
class Heartbeat {
public:
    Heartbeat()
    {
        m_last = g_get_monotonic_time();
        m_beat = Glib::signal_timeout().connect(
            [this] {
                const gint64 now = g_get_monotonic_time();
                m_longest_ms = std::max(m_longest_ms, (now - m_last) / 1000.0);
                m_last = now;
                return true;
            },
            kBeatMs);
    }
    ~Heartbeat() { m_beat.disconnect(); }
    double longest_ms()
    {
        const gint64 now = g_get_monotonic_time();
        return std::max(m_longest_ms, (now - m_last) / 1000.0);
    }

private:
    gint64 m_last = 0;
    double m_longest_ms = 0;
    sigc::connection m_beat;
};

// Runs the main loop until `done`, then until `window` has drawn a frame.
void run_until_drawn(Gtk::Window& window, const std::function<bool()>& done)
{
    while (!done())
        Gtk::Main::iteration(true);
    bool drawn = false;
    auto clock = window.get_frame_clock();
    // gdkmm does not wrap the signal.
    const gulong painted = g_signal_connect(
        clock->gobj(), "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &drawn);
    window.queue_draw();
    while (!drawn)
        Gtk::Main::iteration(true);
    g_signal_handler_disconnect(clock->gobj(), painted);
}

void settle(int ms) { test_support::run_main_loop_until([] { return false; }, ms); }

long rss_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

double seconds_since(gint64 start) { return (g_get_monotonic_time() - start) / 1e6; }

std::unique_ptr<Gtk::Window> bare_window(int count)
{
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(600, 400);
    add_bare_list(*window, count);
    window->show_all();
    return window;
}

// The bare window of `count` rows: built and drawn, with its stall.
void measure_bare(int count)
{
    Heartbeat heartbeat;
    const gint64 start = g_get_monotonic_time();
    auto window = bare_window(count);
    run_until_drawn(*window, [] { return true; });
    std::printf("bare_done_s %.4f\nbare_gap_ms %.1f\n", seconds_since(start), heartbeat.longest_ms());
}

std::unique_ptr<gui_helpers::WindowUnderTest> shown_window(const std::string& folder)
{
    auto window = std::make_unique<gui_helpers::WindowUnderTest>(folder);
    window->show();
    run_until_drawn(*window, [&window] { return window->file_list_complete(); });
    settle(300);
    return window;
}

void subfolder(int count)
{
    test_support::TempDir top;
    std::filesystem::create_directory(top.path() + "/big");
    make_sync_folder(top.path() + "/big", count);
    for (const char* name : {"Documents", "Photos", "notes.txt"})
        std::filesystem::create_directory(top.path() + "/" + name);
    auto window = shown_window(top.path());
    FileListPage& page = *gui_helpers::find_first<FileListPage>(*window);
    {
        Heartbeat heartbeat;
        const gint64 start = g_get_monotonic_time();
        page.browse("big");
        run_until_drawn(*window, [&page] { return page.complete(); });
        std::printf("open_done_s %.4f\nopen_gap_ms %.1f\n", seconds_since(start), heartbeat.longest_ms());
    }
    settle(300);
    page.go_back();
    run_until_drawn(*window, [] { return true; });
    settle(300);
    {
        Heartbeat heartbeat;
        const gint64 start = g_get_monotonic_time();
        page.browse("big");
        run_until_drawn(*window, [&page] { return page.complete(); });
        std::printf("again_done_s %.4f\nagain_gap_ms %.1f\n", seconds_since(start), heartbeat.longest_ms());
    }
    window.reset();
    settle(300);
    measure_bare(count);
}

// A folder of `count` entries fills while shown, then is scrolled from end
// to end, a step of a page each frame.
void fill(int count)
{
    test_support::TempDir top;
    make_sync_folder(top.path(), count);
    std::size_t names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(top.path()))
        names += entry.path().filename().string().size();
    std::unique_ptr<gui_helpers::WindowUnderTest> window;
    const gint64 start = g_get_monotonic_time();
    {
        // The window's own building, whatever the folder's length, up to
        // its first frame.
        Heartbeat heartbeat;
        window = std::make_unique<gui_helpers::WindowUnderTest>(top.path());
        window->show();
        run_until_drawn(*window, [] { return true; });
        std::printf("build_gap_ms %.1f\n", heartbeat.longest_ms());
    }
    {
        Heartbeat heartbeat;
        run_until_drawn(*window, [&window] { return window->file_list_complete(); });
        std::printf("fill_done_s %.4f\nfill_gap_ms %.1f\n", seconds_since(start), heartbeat.longest_ms());
    }
    settle(300);
    auto* scrolled = gui_helpers::find_first<Gtk::ScrolledWindow>(*gui_helpers::find_first<FileListPage>(*window));
    auto adjustment = scrolled->get_vadjustment();
    {
        Heartbeat heartbeat;
        const gint64 start = g_get_monotonic_time();
        int frames = 0;
        bool back = false;
        const guint tick = window->add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
            ++frames;
            const double step = adjustment->get_page_size() * 7 + 1;
            const double end = adjustment->get_upper() - adjustment->get_page_size();
            double next = adjustment->get_value() + (back ? -step : step);
            if (next >= end) {
                next = end;
                back = true;
            }
            adjustment->set_value(std::max(0.0, next));
            return true;
        });
        while (seconds_since(start) < 3.0)
            Gtk::Main::iteration(true);
        window->remove_tick_callback(tick);
        std::printf("scroll_gap_ms %.1f\nscroll_frames %d\n", heartbeat.longest_ms(), frames);
    }
    std::printf("rss_kb %ld\nnames_states_kb %.0f\n", rss_kb(), (names + count * sizeof(int)) / 1024.0);
    // Entries made on disk while the long folder is shown, each put in its
    // place among the rows.
    Gtk::TreeView& list = gui_helpers::find_first<FileListPage>(*window)->list();
    {
        Heartbeat heartbeat;
        const gint64 start = g_get_monotonic_time();
        for (int i = 0; i < kEntriesMadeWhileShown; ++i)
            std::ofstream(top.path() + "/entry " + std::to_string(i) + " made.txt") << "x";
        const auto rows = static_cast<std::size_t>(count + kEntriesMadeWhileShown);
        run_until_drawn(*window, [&list, rows] { return list.get_model()->children().size() == rows; });
        std::printf("add_done_s %.4f\nadd_gap_ms %.1f\n", seconds_since(start), heartbeat.longest_ms());
    }
}

void visit(int folders, int count)
{
    test_support::TempDir top;
    for (int f = 0; f < folders; ++f) {
        const std::string folder = top.path() + "/folder " + std::to_string(f);
        std::filesystem::create_directory(folder);
        make_sync_folder(folder, count);
    }
    auto window = shown_window(top.path());
    FileListPage& page = *gui_helpers::find_first<FileListPage>(*window);
    for (int f = 0; f < folders; ++f) {
        page.browse("folder " + std::to_string(f));
        run_until_drawn(*window, [&page] { return page.complete(); });
    }
    settle(500);
    std::printf("rss_kb %ld\n", rss_kb());
}

void bare(int count)
{
    auto window = bare_window(count);
    run_until_drawn(*window, [] { return true; });
    settle(500);
    std::printf("rss_kb %ld\n", rss_kb());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "subfolder";
    const int first = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int second = argc > 3 ? std::atoi(argv[3]) : 1000;
    int gtk_argc = 1;
    Gtk::Main kit(gtk_argc, argv);
    if (mode == "subfolder")
        subfolder(first);
    else if (mode == "fill")
        fill(first);
    else if (mode == "visit")
        visit(first, second);
    else if (mode == "bare")
        bare(first);
    else
        return 2;
    return 0;
}

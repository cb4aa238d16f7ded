// Whether the main loop keeps turning while the main window lists a large
// sync folder: a 10 ms heartbeat timer runs from before the window is made
// until its list holds every entry (the window makes its first rows while it
// is built and the rest a slice per frame) and a quarter of a second after, and the longest gap between two beats is
// the longest stall a user would feel (building the window included). The
// bare window (all its plain rows made at once) is the yardstick. Three runs
// each, min/median/max. Needs a display: run it through bench/list_fill.sh.
//   list_fill_heartbeat_bench [ENTRIES]   (10000 when none is given)
#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/window_under_test.h"
#include "support/test_support.h"
#include "bare_list.h"
#include "sync_folder.h"

namespace {

constexpr int kBeatMs = 10;
constexpr int kRuns = 3;

struct Beats {
    double longest_gap_ms = 0;
    double done_s = 0;
};

// Runs `build` with the heartbeat going, then the main loop until `done`
// and a quarter of a second more (the last rows' frame).
Beats measure(const std::function<std::shared_ptr<Gtk::Window>()>& build, const std::function<bool()>& done)
{
    Beats beats;
    const gint64 start = g_get_monotonic_time();
    gint64 last = start;
    auto beat = Glib::signal_timeout().connect(
        [&] {
            const gint64 now = g_get_monotonic_time();
            beats.longest_gap_ms = std::max(beats.longest_gap_ms, (now - last) / 1000.0);
            last = now;
            return true;
        },
        kBeatMs);
    std::shared_ptr<Gtk::Window> window = build();
    window->show();
    while (!done())
        Gtk::Main::iteration(true);
    beats.done_s = (g_get_monotonic_time() - start) / 1e6;
    test_support::run_main_loop_until([] { return false; }, 250);
    beat.disconnect();
    window.reset();
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
    return beats;
}

void print(const char* label, std::vector<Beats> runs)
{
    auto spread = [&](auto field) {
        std::vector<double> values;
        for (const auto& run : runs)
            values.push_back(field(run));
        std::sort(values.begin(), values.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", values.front(), values[values.size() / 2],
                      values.back());
        return std::string(text);
    };
    std::printf("  %-12s longest gap %s ms, list complete %s s\n", label,
                spread([](const Beats& b) { return b.longest_gap_ms; }).c_str(),
                spread([](const Beats& b) { return b.done_s; }).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    Gtk::Main kit(argc, argv);
    test_support::TempDir folder;
    make_sync_folder(folder.path(), count);
    std::vector<Beats> bare, ours;
    for (int run = 0; run < kRuns; ++run) {
        bare.push_back(measure(
            [count] {
                auto window = std::make_shared<Gtk::Window>();
                add_bare_list(*window, count);
                window->show_all_children();
                return window;
            },
            [] { return true; }));
        std::shared_ptr<gui_helpers::WindowUnderTest> window;
        ours.push_back(measure(
            [&] {
                window = std::make_shared<gui_helpers::WindowUnderTest>(folder.path());
                return window;
            },
            [&window] { return window->file_list_complete(); }));
        window.reset();
    }
    std::printf("%d entries, heartbeat every %d ms, min / median / max of %d runs\n", count, kBeatMs, kRuns);
    print("bare window", bare);
    print("Nimbrel", ours);
    return 0;
}

// The main window under a client that prints as fast as it can: a real
// Nimbrel window listing 1,000 entries, fed by the stand-in client through the
// child process runner, the way the sync supervisor feeds it. Measured: the
// longest gap between two runs of a 10 ms main-loop heartbeat (how long the
// window stays deaf to the user at worst) and the CPU the program spends per
// second of wall time, with the stand-in's own CPU reported beside it.
//
// Needs a display: run it through bench/p2_main_window, which uses the test
// sandbox. NIMBREL_SOURCE_DIR locates the stand-in client;
// NIMBREL_BENCH_OUTPUT_MB sets how much it prints (default 100).
#include "core/child_process.h"
#include "support/test_support.h"
#include "ui/nimbrel.h"
#include "gui/window_under_test.h"

#include <benchmark/benchmark.h>
#include <gtkmm/main.h>
#include <glibmm/main.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using test_support::run_main_loop_until;
using test_support::TempDir;
using test_support::write_file;

constexpr int kEntries = 1000;

std::string entry_name(int i)
{
    char name[32];
    if (i % 2 == 0)
        std::snprintf(name, sizeof name, "Folder %04d", i);
    else
        std::snprintf(name, sizeof name, "file-%04d.txt", i);
    return name;
}

// One sync pass over every entry in the 2.5.x wording: downloads into the
// folders, uploads of the files, progress lines, and the completion lines.
std::string one_pass()
{
    std::string pass = "Starting a sync with Microsoft OneDrive\n"
                       "Fetching items from the OneDrive API for Drive ID: b!Xq3ZyH0a1k2LmNoPqRsTuVwXyZ012345 ....\n"
                       "Processing 1000 applicable JSON items received from Microsoft OneDrive\n"
                       "Number of items to download from Microsoft OneDrive: 500\n";
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = entry_name(i);
        if (i % 2 == 0) {
            if (i % 50 == 0)
                pass += "Downloading: " + name + "/video.mp4 ... 40%  |  ETA    00:00:07\n";
            pass += "Downloading file: " + name + "/2024/IMG_" + std::to_string(i) + ".jpg ... done\n";
        } else {
            pass += (i % 3 ? "Uploading new file: " : "Uploading modified file: ") + name + " ... done\n";
        }
    }
    pass += "Sync with Microsoft OneDrive is complete\n";
    return pass;
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

double cpu_seconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_WindowUnderFastClient(benchmark::State& state)
{
    const char* source_dir = std::getenv("NIMBREL_SOURCE_DIR");
    const char* megabytes = std::getenv("NIMBREL_BENCH_OUTPUT_MB");
    if (!source_dir) {
        state.SkipWithError("NIMBREL_SOURCE_DIR is not set");
        return;
    }
    TempDir sync_dir;
    for (int i = 0; i < kEntries; ++i) {
        if (i % 2 == 0)
            std::filesystem::create_directories(sync_dir / entry_name(i));
        else
            write_file(sync_dir / entry_name(i), "x\n");
    }
    const std::string pass = one_pass();
    const std::size_t target = std::size_t(megabytes ? std::atoi(megabytes) : 100) << 20;
    const std::size_t passes = target / pass.size() + 1;
    TempDir scratch;
    const std::string scenario = scratch / "scenario.json";
    write_file(scenario, "{\"default\": {\"steps\": [{\"repeat\": " + json_string(pass) +
                                           ", \"count\": " + std::to_string(passes) + "}]}}");
    ::setenv("NIMBREL_STANDIN_SCENARIO", scenario.c_str(), 1);

    for (auto _ : state) {
        gui_helpers::WindowUnderTest window(sync_dir.path());
        window.show();
        run_main_loop_until([&window] { return window.get_mapped(); }, 10000);
        // Let the window's own start-up work end: the first status refresh,
        // and the tray attempt with its two checks, 3.5 s after construction.
        run_main_loop_until([] { return false; }, 4500);

        using Clock = std::chrono::steady_clock;
        auto last_beat = Clock::now();
        double longest_gap_ms = 0;
        // The first pass turns every row from its listed state to "Synced";
        // the later ones change only what the client is moving.
        double longest_later_gap_ms = 0;
        std::size_t bytes = 0;
        auto heartbeat = Glib::signal_timeout().connect(
            [&] {
                const auto now = Clock::now();
                const double gap = std::chrono::duration<double, std::milli>(now - last_beat).count();
                longest_gap_ms = std::max(longest_gap_ms, gap);
                if (bytes > 2 * pass.size())
                    longest_later_gap_ms = std::max(longest_later_gap_ms, gap);
                last_beat = now;
                return true;
            },
            10);

        double notify_seconds = 0;
        // How often the window was laid out and painted while the output ran.
        long frames = 0;
        GdkFrameClock* frame_clock = gdk_window_get_frame_clock(window.get_window()->gobj());
        const gulong painted = g_signal_connect_swapped(
            frame_clock, "after-paint", G_CALLBACK(+[](long* count) { ++*count; }), &frames);
        // How long the longest frame took from its layout to the end of its
        // paint: the one stretch the heartbeat cannot interrupt.
        struct FrameTiming {
            Clock::time_point layout_started;
            double longest_ms = 0;
        } frame_timing;
        const gulong laying_out = g_signal_connect_swapped(
            frame_clock, "layout", G_CALLBACK(+[](FrameTiming* timing) { timing->layout_started = Clock::now(); }),
            &frame_timing);
        auto* on_frame_done = +[](FrameTiming* timing) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - timing->layout_started).count();
            timing->longest_ms = std::max(timing->longest_ms, ms);
        };
        const gulong frame_done =
            g_signal_connect_swapped(frame_clock, "after-paint", G_CALLBACK(on_frame_done), &frame_timing);
        double longest_notify_ms = 0;
        bool ended = false;
        ChildOptions options;
        options.argv = {"/usr/bin/python3", std::string(source_dir) + "/tests/support/onedrive-cli", "--monitor",
                        "--syncdir", sync_dir.path()};
        const double cpu_before = cpu_seconds(RUSAGE_SELF);
        const auto started = Clock::now();
        last_beat = started;
        auto client = ChildProcess::start(
            std::move(options),
            [&](const std::string& chunk) {
                bytes += chunk.size();
                const auto before = Clock::now();
                window.notify_sync_activity(chunk);
                const double spent = std::chrono::duration<double>(Clock::now() - before).count();
                notify_seconds += spent;
                longest_notify_ms = std::max(longest_notify_ms, spent * 1000);
            },
            [&ended](const ChildEnd&) { ended = true; });
        run_main_loop_until([&] { return ended; }, 600000);
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
        heartbeat.disconnect();
        g_signal_handler_disconnect(frame_clock, painted);
        g_signal_handler_disconnect(frame_clock, laying_out);
        g_signal_handler_disconnect(frame_clock, frame_done);

        state.SetIterationTime(wall);
        state.counters["longest_gap_ms"] = longest_gap_ms;
        state.counters["longest_gap_after_first_passes_ms"] = longest_later_gap_ms;
        state.counters["program_cores"] = cpu / wall;
        state.counters["client_cpu_s"] = cpu_seconds(RUSAGE_CHILDREN);
        state.counters["output_MB"] = double(bytes) / (1 << 20);
        state.counters["in_window_s"] = notify_seconds;
        state.counters["frames_painted"] = double(frames);
        state.counters["longest_frame_ms"] = frame_timing.longest_ms;
        state.counters["longest_call_ms"] = longest_notify_ms;
        state.counters["output_MB_per_s"] = double(bytes) / (1 << 20) / wall;
    }
}

}  // namespace

BENCHMARK(BM_WindowUnderFastClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    Gtk::Main kit(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

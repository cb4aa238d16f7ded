// The whole program under a client that prints as fast as it can: the real
// Application (its sync model, main window with 1,000 entries, header, activity
// log and view, tray and notifications), signed in, its continuous run played
// by the stand-in client printing about 100 MB of monitor output flat out.
//
// Measured while the output runs: the longest gap between two runs of a 10 ms
// main-loop heartbeat (how long the program stays deaf to the user at worst),
// and the frames the window paints per second, counted with its frame clock
// while a tick callback asks for a new frame every frame (as an animation
// would), so the count is what the window could paint, not what changed.
//
// NIMBREL_BENCH_MODE picks what is on screen: "files" (the file list),
// "activity" (the Activity page open), "tray" (the file list, with a tray on
// the display: bench/p2_main_window starts one), or "bare", the yardstick: a
// bare gtkmm window listing 1,000 labels that reads the same client's output
// through the same runner and throws it away.
//
// Needs a display and a private HOME: run it through bench/p2_main_window,
// which uses the test sandbox. NIMBREL_SOURCE_DIR locates the stand-in client;
// NIMBREL_BENCH_OUTPUT_MB sets how much it prints (default 100).
#include "core/child_process.h"
#include "support/test_support.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/program_style.h"

#include <benchmark/benchmark.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using test_support::TempDir;
using test_support::write_file;
using Clock = std::chrono::steady_clock;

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

// What is watched while the output runs.
class Probe {
public:
    void begin(Gtk::Window& window)
    {
        m_window = &window;
        m_cpu_before = cpu_seconds(RUSAGE_SELF);
        m_started = m_last_beat = Clock::now();
        m_heartbeat = Glib::signal_timeout().connect(
            [this] {
                const auto now = Clock::now();
                m_longest_gap_ms =
                    std::max(m_longest_gap_ms, std::chrono::duration<double, std::milli>(now - m_last_beat).count());
                m_last_beat = now;
                return true;
            },
            10);
        // A new frame every frame, as a spinner would ask.
        m_tick = gtk_widget_add_tick_callback(
            GTK_WIDGET(window.gobj()),
            +[](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
                gtk_widget_queue_draw(widget);
                return G_SOURCE_CONTINUE;
            },
            nullptr, nullptr);
        m_clock = gdk_window_get_frame_clock(window.get_window()->gobj());
        m_painted = g_signal_connect_swapped(m_clock, "after-paint", G_CALLBACK(+[](long* count) { ++*count; }),
                                             &m_frames);
    }

    void count_output(std::size_t bytes) { m_bytes += bytes; }
    void count_state_change() { m_state_changes += running(); }
    std::size_t bytes() const { return m_bytes; }
    bool running() const { return m_window != nullptr && !m_ended; }

    void end(benchmark::State& state)
    {
        m_ended = true;
        const double wall = std::chrono::duration<double>(Clock::now() - m_started).count();
        const double cpu = cpu_seconds(RUSAGE_SELF) - m_cpu_before;
        m_heartbeat.disconnect();
        gtk_widget_remove_tick_callback(GTK_WIDGET(m_window->gobj()), m_tick);
        g_signal_handler_disconnect(m_clock, m_painted);
        state.SetIterationTime(wall);
        state.counters["longest_gap_ms"] = m_longest_gap_ms;
        state.counters["frames_per_s"] = double(m_frames) / wall;
        state.counters["program_cores"] = cpu / wall;
        state.counters["client_cpu_s"] = cpu_seconds(RUSAGE_CHILDREN);
        state.counters["output_MB"] = double(m_bytes) / (1 << 20);
        state.counters["state_changes_per_s"] = double(m_state_changes) / wall;
        state.counters["output_MB_per_s"] = double(m_bytes) / (1 << 20) / wall;
    }

private:
    Gtk::Window* m_window = nullptr;
    bool m_ended = false;
    double m_cpu_before = 0;
    Clock::time_point m_started, m_last_beat;
    double m_longest_gap_ms = 0;
    sigc::connection m_heartbeat;
    guint m_tick = 0;
    GdkFrameClock* m_clock = nullptr;
    gulong m_painted = 0;
    long m_frames = 0;
    std::size_t m_bytes = 0;
    long m_state_changes = 0;
};

MainWindow* find_main_window()
{
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (auto* main = dynamic_cast<MainWindow*>(window))
            return main;
    return nullptr;
}

Gtk::Stack* find_stack(Gtk::Widget& widget)
{
    if (auto* stack = dynamic_cast<Gtk::Stack*>(&widget))
        return stack;
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
        for (Gtk::Widget* child : container->get_children())
            if (Gtk::Stack* found = find_stack(*child))
                return found;
    return nullptr;
}

// Calls `step` every 100 ms until it returns true.
void every_100_ms(std::function<bool()> step)
{
    Glib::signal_timeout().connect([step = std::move(step)] { return !step(); }, 100);
}

struct Fixture {
    TempDir home;
    std::string sync_dir;
    std::string go_file;
    std::string standin;
    std::size_t passes = 0;

    explicit Fixture(const std::string& source_dir)
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        sync_dir = home / "OneDrive";
        for (int i = 0; i < kEntries; ++i) {
            if (i % 2 == 0)
                std::filesystem::create_directories(sync_dir + "/" + entry_name(i));
            else
                write_file(sync_dir + "/" + entry_name(i), "x\n");
        }
        std::filesystem::create_directories(home / ".config/nimbrel");
        std::filesystem::create_directories(home / ".config/onedrive");
        write_file(home / ".config/nimbrel/config", "is_logged_in=true\nnotifications_enabled=true\n"
                                                    "sync_dir=" + sync_dir + "\nsync_enabled=true\n");
        write_file(home / ".config/onedrive/refresh_token", "stand-in-refresh-token");
        const std::string work = home / "work";
        std::filesystem::create_directories(work);
        standin = work + "/onedrive-cli";
        std::filesystem::copy_file(source_dir + "/tests/support/onedrive-cli", standin);
        // The program finds the client in its working directory first.
        if (::chdir(work.c_str()) != 0)
            throw std::runtime_error("cannot enter " + work);

        const char* megabytes = std::getenv("NIMBREL_BENCH_OUTPUT_MB");
        const std::string pass = one_pass();
        const std::size_t target = std::size_t(megabytes ? std::atoi(megabytes) : 100) << 20;
        passes = target / pass.size() + 1;
        // The output waits until the window has settled and the probe runs.
        go_file = home / "go";
        const std::string monitor = "{\"on_sigterm\": {\"print\": \"Received termination signal\\n\", \"exit\": 0}},"
                                    "{\"wait_for_file\": " + json_string(go_file) + "},"
                                    "{\"repeat\": " + json_string(pass) + ", \"count\": " + std::to_string(passes) +
                                    "}, {\"wait\": true}";
        const std::string scenario = home / "scenario.json";
        write_file(scenario, "{\"runs\": [{\"when\": [\"--monitor\"], \"steps\": [" + monitor +
                                 "]}], \"default\": {\"steps\": [{\"exit\": 0}]}}");
        ::setenv("NIMBREL_STANDIN_SCENARIO", scenario.c_str(), 1);
    }

    void let_output_go() const { write_file(go_file, ""); }
    std::size_t total_bytes() const { return passes * one_pass().size(); }
};

// The real program. The probe starts once the main window has been on screen
// for 2 s (its status reports and tray attempts done), and ends when the last
// byte of the client's output has been read.
void run_program(benchmark::State& state, Fixture& fixture, const std::string& mode)
{
    auto app = Application::create();
    install_style_sheet();
    apply_gtk_settings();
    Probe probe;
    const std::size_t expected = fixture.total_bytes();
    app->model().supervisor().signal_output().connect([&](const std::string& chunk) {
        probe.count_output(chunk.size());
    });
    // Every surface (header, tray, error notifier) hears of each change.
    app->model().supervisor().signal_state_changed().connect([&](const SyncState&) { probe.count_state_change(); });
    auto started = Clock::now();
    Clock::time_point mapped;
    every_100_ms([&]() -> bool {
        MainWindow* window = find_main_window();
        if (!window)
            return false;
        const double since_start = std::chrono::duration<double>(Clock::now() - started).count();
        // With a tray the window waits hidden for a click on it.
        if (!window->get_mapped()) {
            if (since_start > 5)
                window->present();
            return false;
        }
        if (mapped == Clock::time_point{})
            mapped = Clock::now();
        if (std::chrono::duration<double>(Clock::now() - mapped).count() < 2)
            return false;
        if (mode == "tray" && !window->is_tray_embedded()) {
            state.SkipWithError("no tray is shown on the display");
            app->request_quit();
            return true;
        }
        if (mode == "activity") {
            Gtk::Stack* pages = find_stack(*window);
            if (!pages) {
                state.SkipWithError("the window has no pages");
                app->request_quit();
                return true;
            }
            pages->set_visible_child("activity");
        }
        probe.begin(*window);
        fixture.let_output_go();
        return true;
    });
    // Ends as soon as the last byte is in: checked from the output itself.
    app->model().supervisor().signal_output().connect([&](const std::string&) {
        if (probe.running() && probe.bytes() >= expected) {
            probe.end(state);
            app->request_quit();
        }
    });
    char name[] = "nimbrel";
    char* argv[] = {name, nullptr};
    app->run(1, argv);
}

// The yardstick: a bare window of 1,000 labels, the same client's output read
// through the same runner and thrown away, the same probe.
void run_bare(benchmark::State& state, Fixture& fixture)
{
    auto app = Gtk::Application::create("org.nimbrel.BareWindowBench", Gio::APPLICATION_NON_UNIQUE);
    Gtk::Window window;
    window.set_title("Bare window");
    window.set_default_size(800, 600);
    auto* scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    for (int i = 0; i < kEntries; ++i)
        list->append(*Gtk::make_managed<Gtk::Label>(entry_name(i)));
    scrolled->add(*list);
    window.add(*scrolled);
    window.show_all();

    Probe probe;
    const std::size_t expected = fixture.total_bytes();
    std::shared_ptr<ChildProcess> client;
    every_100_ms([&]() -> bool {
        if (!window.get_mapped())
            return false;
        ChildOptions options;
        options.argv = {fixture.standin, "--monitor", "--syncdir", fixture.sync_dir};
        client = ChildProcess::start(
            std::move(options),
            [&](const std::string& chunk) {
                probe.count_output(chunk.size());
                if (probe.running() && probe.bytes() >= expected) {
                    probe.end(state);
                    client->stop();
                    window.hide();
                }
            },
            [](const ChildEnd&) {});
        probe.begin(window);
        fixture.let_output_go();
        return true;
    });
    app->run(window);
}

void BM_ProgramUnderFastClient(benchmark::State& state)
{
    const char* source_dir = std::getenv("NIMBREL_SOURCE_DIR");
    const char* mode_set = std::getenv("NIMBREL_BENCH_MODE");
    const std::string mode = mode_set ? mode_set : "files";
    if (!source_dir) {
        state.SkipWithError("NIMBREL_SOURCE_DIR is not set");
        return;
    }
    for (auto _ : state) {
        Fixture fixture(source_dir);
        if (mode == "bare")
            run_bare(state, fixture);
        else
            run_program(state, fixture, mode);
    }
}

}  // namespace

// One iteration: an application runs once per process.
BENCHMARK(BM_ProgramUnderFastClient)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The time to build the main window over a sync folder of N entries, next to
// a bare gtkmm window holding N plain rows: what the browser's listing (the
// enumeration, icons, state lookups and rows) costs over GTK's own floor.
// Needs a display: run it through bench/file_list.sh.
#include <benchmark/benchmark.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "support/test_support.h"
#include "ui/main_window.h"
#include "gui/window_under_test.h"
#include "sync_folder.h"

namespace {

// A sync folder of `count` entries, a third of them folders, made once per
// size and removed at exit.
const std::string& sync_folder(int count)
{
    static std::map<int, test_support::TempDir> folders;
    const bool made = folders.count(count) != 0;
    const std::string& path = folders[count].path();
    if (made)
        return path;
    make_sync_folder(path, count);
    return path;
}

void drain_events()
{
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
}

void BM_MainWindow(benchmark::State& state)
{
    const std::string& folder = sync_folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto window = std::make_unique<gui_helpers::WindowUnderTest>(folder);
        // A long list is made a slice at a time after the window is built.
        while (!window->file_list_complete())
            Gtk::Main::iteration(true);
        benchmark::DoNotOptimize(window.get());
        state.PauseTiming();
        window.reset();
        drain_events();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(state.range(0));
}

// A bare window with a scrolled list of `count` rows made by `make_row`: the
// yardstick the main window is measured against.
template <typename MakeRow>
void run_bare_window(benchmark::State& state, MakeRow make_row)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto window = std::make_unique<Gtk::Window>();
        auto scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
        auto list = Gtk::make_managed<Gtk::ListBox>();
        for (int i = 0; i < count; ++i)
            list->append(*make_row("entry " + std::to_string(i)));
        scrolled->add(*list);
        window->add(*scrolled);
        window->show_all_children();
        benchmark::DoNotOptimize(window.get());
        state.PauseTiming();
        window.reset();
        drain_events();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(count);
}

void BM_BareWindowWithPlainRows(benchmark::State& state)
{
    run_bare_window(state, [](const std::string& name) {
        auto row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->add(*Gtk::make_managed<Gtk::Label>(name));
        row->show_all();
        return row;
    });
}

BENCHMARK(BM_MainWindow)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareWindowWithPlainRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    Gtk::Main kit(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The file managers' states, measured: the memory for a tree of 200,000
// files the client spoke of (over the same program before it knew any), the
// longest turn of the main loop while 10,000 paths are answered in the
// service's slices (next to answering them all at once, the yardstick), and
// the time from a 1,000-file pass's last line until every one of its files
// is answered synced. Each figure three times, in a fresh process each, as
// min / median / max.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_states_service.h"
#include "core/inside_paths.h"
#include "core/tree_states.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double resident_mib()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 200 folders of 10 subfolders of 100 files: 200,000 files at depth 3.
std::string pass_lines(int folders, int subfolders, int files)
{
    std::string lines;
    for (int a = 0; a < folders; ++a)
        for (int b = 0; b < subfolders; ++b)
            for (int c = 0; c < files; ++c)
                lines += "Uploading new file: Projects " + std::to_string(a) + "/part " + std::to_string(b) +
                         "/document-" + std::to_string(c) + ".odt ... done\n";
    return lines;
}

TreeStates make_states() { return TreeStates([](const std::string&) { return EntryState::Pending; }); }

// The output read as the supervisor reads it, then taken by the states.
void feed(TreeStates& states, LiveOutputReader& reader, std::string_view output)
{
    states.take_piece(reader.read(output), {});
}

double memory_run()
{
    const std::string lines = pass_lines(200, 10, 100);
    const double before = resident_mib();
    auto states = make_states();
    states.set_sync_dir("/home/u/OneDrive");
    LiveOutputReader reader("/home/u/OneDrive");
    // In pieces, as the client's output arrives.
    for (std::size_t at = 0; at < lines.size(); at += 65536)
        feed(states, reader, std::string_view(lines).substr(at, 65536));
    const double after = resident_mib();
    if (states.held_paths() != 200u * 10u * 100u + 200u + 2000u)
        std::fprintf(stderr, "held %zu paths\n", states.held_paths());
    return after - before;
}

struct SliceTimes {
    double longest_slice_ms;
    double all_at_once_ms;
};

SliceTimes slice_run()
{
    test_support::TempDir dir;
    const std::string folder = dir / "OneDrive";
    test_support::make_directories(folder + "/Docs");
    auto states = make_states();
    states.set_sync_dir(folder);
    LiveOutputReader reader(folder);
    feed(states, reader, pass_lines(1, 10, 100));
    std::vector<std::string> paths;
    for (int n = 0; n < 10000; ++n)
        paths.push_back(folder + "/Docs/file-" + std::to_string(n) + ".txt");
    auto answer = [&](std::size_t from, std::size_t to, InsidePaths& inside) {
        std::size_t answered = 0;
        for (std::size_t i = from; i < to; ++i)
            if (auto relative = inside.relative(paths[i]))
                answered += tree_state_name(states.state_of(*relative))[0] != 'u';
        return answered;
    };
    SliceTimes times{0, 0};
    {
        InsidePaths inside(folder);
        for (std::size_t from = 0; from < paths.size(); from += FileStatesService::slice) {
            const auto start = Clock::now();
            answer(from, std::min(paths.size(), from + FileStatesService::slice), inside);
            times.longest_slice_ms = std::max(times.longest_slice_ms, ms_since(start));
        }
    }
    InsidePaths inside(folder);
    const auto start = Clock::now();
    answer(0, paths.size(), inside);
    times.all_at_once_ms = ms_since(start);
    return times;
}

double pass_run()
{
    auto states = make_states();
    states.set_sync_dir("/home/u/OneDrive");
    LiveOutputReader reader("/home/u/OneDrive");
    const std::string lines = pass_lines(10, 10, 10);
    feed(states, reader, lines);
    std::vector<std::string> relatives;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c)
                relatives.push_back("Projects " + std::to_string(a) + "/part " + std::to_string(b) + "/document-" +
                                    std::to_string(c) + ".odt");
    bool reset = false;
    states.signal_all_changed().connect([&] { reset = true; });
    const auto start = Clock::now();
    feed(states, reader, "Sync with Microsoft OneDrive is complete\n");
    std::size_t synced = 0;
    if (reset)
        for (const auto& relative : relatives)
            synced += states.state_of(relative) == TreeStates::State::Synced;
    const double ms = ms_since(start);
    return synced == relatives.size() ? ms : -1;
}

// Runs `measure` in a child of its own (so one run's freed memory serves no
// other), three times; the figures it printed.
template <typename Measure>
std::vector<std::vector<double>> three_runs(Measure measure)
{
    std::vector<std::vector<double>> runs;
    for (int run = 0; run < 3; ++run) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return runs;
        const pid_t child = fork();
        if (child == 0) {
            close(pipe_fds[0]);
            const std::vector<double> figures = measure();
            (void)!write(pipe_fds[1], figures.data(), figures.size() * sizeof(double));
            _exit(0);
        }
        close(pipe_fds[1]);
        std::vector<double> figures(8);
        const ssize_t got = read(pipe_fds[0], figures.data(), figures.size() * sizeof(double));
        close(pipe_fds[0]);
        waitpid(child, nullptr, 0);
        figures.resize(got > 0 ? static_cast<std::size_t>(got) / sizeof(double) : 0);
        runs.push_back(figures);
    }
    return runs;
}

void report(const char* what, const std::vector<std::vector<double>>& runs, std::size_t index, const char* unit)
{
    std::vector<double> values;
    for (const auto& run : runs)
        if (index < run.size())
            values.push_back(run[index]);
    if (values.size() != 3) {
        std::printf("%s: failed\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-58s min %8.2f  median %8.2f  max %8.2f %s\n", what, values[0], values[1], values[2], unit);
}

}  // namespace

int main()
{
    const auto memory = three_runs([] { return std::vector<double>{memory_run()}; });
    report("memory for 200,000 files' states (goal <= 20)", memory, 0, "MiB");
    const auto slices = three_runs([] {
        const SliceTimes times = slice_run();
        return std::vector<double>{times.longest_slice_ms, times.all_at_once_ms};
    });
    report("10,000 paths: longest main-loop turn (goal <= 50)", slices, 0, "ms");
    report("10,000 paths: all in one turn (yardstick)", slices, 1, "ms");
    const auto pass = three_runs([] { return std::vector<double>{pass_run()}; });
    report("1,000-file pass: last line to all answered synced", pass, 0, "ms");
    return 0;
}

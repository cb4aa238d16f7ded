// How fast the live-output reader keeps up with a client that prints without
// pause, measured against `wc -l` reading the same file in the same run.
//
// A monitor log in the client's 2.5.x wording (about 100 MB, or
// NIMBREL_BENCH_LOG_MB) is generated once into a temporary file; every
// benchmark reads that file. The reader gets it in 4096-byte pieces, the size
// one read of the child's output pipe delivers. bench/p1_sync_activity prints
// the ratios of the rates.
#include <cerrno>
#include <sys/wait.h>
#include "core/live_output_reader.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kSyncDir = "/home/user/OneDrive";
// What one read of the child's output pipe delivers at most.
constexpr std::size_t kPieceSize = 4096;

std::string drive_id() { return "b!Xq3ZyH0a1k2LmNoPqRsTuVwXyZ012345_abcdEFGHijklMNOPqrs"; }

// One sync pass: the lines a 2.5.x client prints, with transfers of both
// kinds, progress lines of large files and absolute paths now and then.
void append_pass(std::string& log, unsigned pass)
{
    const char* tops[] = {"Documents", "Photos", "Music", "Projects", "Videos", "Backups",
                          "Shared Files", "Notes", "Archive 2023", "Desktop"};
    log += "Starting a sync with Microsoft OneDrive\n";
    log += "Fetching items from the OneDrive API for Drive ID: " + drive_id() + " ....\n";
    log += "Processing 240 applicable JSON items received from Microsoft OneDrive\n";
    log += "Number of items to download from Microsoft OneDrive: 120\n";
    for (unsigned i = 0; i < 120; ++i) {
        const std::string top = tops[(pass + i) % 10];
        const std::string path = top + "/2024/" + std::to_string(pass % 97) + "/item-" + std::to_string(i) +
                                 "-IMG_" + std::to_string(pass * 131 + i) + ".jpg";
        if (i % 25 == 0) {
            for (int percent = 10; percent < 100; percent += 30)
                log += "Downloading: " + path + " ... " + std::to_string(percent) + "%  |  ETA    00:00:0" +
                       std::to_string(9 - percent / 30) + "\n";
        }
        if (i % 7 == 0)
            log += "Downloading file: " + kSyncDir + "/" + path + " ... done\n";
        else
            log += "Downloading file: " + path + " ... done\n";
    }
    for (unsigned i = 0; i < 120; ++i) {
        const std::string top = tops[(pass * 3 + i) % 10];
        const std::string path = top + "/drafts/report-" + std::to_string(pass) + "-" + std::to_string(i) + ".odt";
        if (i % 30 == 0)
            log += "Uploading: " + path + " ... 50%  |  ETA    00:00:04\n";
        log += (i % 3 == 0 ? "Uploading modified file: " : "Uploading new file: ") + path + " ... done\n";
    }
    log += "Sync with Microsoft OneDrive is complete\n";
    log += "Syncing changes from Microsoft OneDrive ...\n";
    log += "No changes or items that can be applied were discovered while processing the data received from "
           "Microsoft OneDrive\n";
    log += "Sync with Microsoft OneDrive is complete\n";
}

class MonitorLog {
public:
    MonitorLog()
    {
        const char* megabytes = std::getenv("NIMBREL_BENCH_LOG_MB");
        const std::size_t target = std::size_t(megabytes ? std::atoi(megabytes) : 100) << 20;
        if (const char* keep = std::getenv("NIMBREL_BENCH_LOG")) {
            // Kept for a look at what was read.
            m_path = keep;
            m_keep = true;
        } else {
            char pattern[] = "/tmp/nimbrel-monitor-log-XXXXXX";
            const int fd = ::mkstemp(pattern);
            if (fd < 0)
                throw std::runtime_error("mkstemp failed");
            ::close(fd);
            m_path = pattern;
        }

        std::string log = "OneDrive synchronisation interval (seconds): 300\n"
                          "Initialising filesystem inotify monitoring ...\n"
                          "Performing initial synchronisation to ensure consistent local state ...\n";
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        for (unsigned pass = 0; m_size < target; ++pass) {
            append_pass(log, pass);
            out << log;
            m_size += log.size();
            log.clear();
        }
        if (!out)
            throw std::runtime_error("cannot write the monitor log");
    }
    ~MonitorLog()
    {
        if (!m_keep)
            std::remove(m_path.c_str());
    }

    const std::string& path() const { return m_path; }
    std::size_t size() const { return m_size; }

private:
    std::string m_path;
    std::size_t m_size = 0;
    bool m_keep = false;
};

const MonitorLog& monitor_log()
{
    static const MonitorLog log;
    return log;
}

// Runs `wc -l` on the file, its count thrown away; false if it fails.
bool count_lines_with_wc(const std::string& path)
{
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"wc", "-l", path.c_str(), nullptr};
    const bool started = posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the file in blocks of 128 KiB, as `wc -l` reads it, and hands each
// block to the reader in 4096-byte pieces: what one read of the child's pipe
// costs belongs to the runner, and is measured with it. Returns how many
// answers carried a status line, so that none of the work can be left out.
std::size_t read_file_in_pieces(const std::string& path)
{
    static std::string block(128 * 1024, '\0');
    std::size_t lines_with_status = 0;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open the monitor log");
    LiveOutputReader reader(kSyncDir);
    // One answer for the whole run, as the main window keeps it.
    LiveOutputReader::Outcome outcome;
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) {
        const std::string_view read(block.data(), std::size_t(got));
        for (std::size_t at = 0; at < read.size(); at += kPieceSize) {
            reader.read(read.substr(at, kPieceSize), outcome);
            lines_with_status += outcome.status_line.has_value();
            benchmark::DoNotOptimize(outcome);
        }
    }
    ::close(fd);
    return lines_with_status;
}

void BM_WcLines(benchmark::State& state)
{
    const auto& log = monitor_log();
    for (auto _ : state)
        if (!count_lines_with_wc(log.path())) {
            state.SkipWithError("wc failed");
            break;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(log.size()));
}

void BM_ReadOutput(benchmark::State& state)
{
    const auto& log = monitor_log();
    for (auto _ : state)
        benchmark::DoNotOptimize(read_file_in_pieces(log.path()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(log.size()));
}

// `wc -l` and the reader one right after the other, pair after pair: each
// pair sees the machine in the same state, where runs seconds apart may not
// (this machine's speed drifts by a quarter). Reports the median of the
// pairs' ratios, wc's time over the reader's.
void BM_ReaderAgainstWc(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto& log = monitor_log();
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto started = Clock::now();
        if (!count_lines_with_wc(log.path())) {
            state.SkipWithError("wc failed");
            break;
        }
        const auto counted = Clock::now();
        benchmark::DoNotOptimize(read_file_in_pieces(log.path()));
        const auto read = Clock::now();
        ratios.push_back(std::chrono::duration<double>(counted - started).count() /
                         std::chrono::duration<double>(read - counted).count());
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    state.counters["lowest_ratio"] = ratios.front();
    state.counters["highest_ratio"] = ratios.back();
    state.counters["pairs"] = static_cast<double>(ratios.size());
}

// The same pieces from memory: the reader alone, without reading the file.
void BM_ReadOutputFromMemory(benchmark::State& state)
{
    const auto& log = monitor_log();
    std::ifstream in(log.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t lines_with_status = 0;
    for (auto _ : state) {
        LiveOutputReader reader(kSyncDir);
        LiveOutputReader::Outcome outcome;
        for (std::size_t at = 0; at < text.size(); at += kPieceSize) {
            reader.read(std::string_view(text).substr(at, kPieceSize), outcome);
            lines_with_status += outcome.status_line.has_value();
            benchmark::DoNotOptimize(outcome);
        }
    }
    benchmark::DoNotOptimize(lines_with_status);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(log.size()));
}

}  // namespace

BENCHMARK(BM_WcLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReadOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReadOutputFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReaderAgainstWc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(25);
BENCHMARK_MAIN();

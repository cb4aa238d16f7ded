#pragma once

#include "core/unique_fd.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>

// A process this program did not start as its child (a client left behind
// by an earlier run of the program, another client syncing the same
// account), held by a pidfd opened while its id and start time were checked:
// every signal goes through the pidfd, so it reaches that process or none,
// never one that got its id later. Its end comes from the pidfd too, on the
// main loop, without polling. On a kernel without pidfds (before 5.3) the
// id and start time are checked again before each signal and twice a second
// for the end.
class OutsideProcess {
public:
    // Null when no process with this id and start time runs now.
    static std::unique_ptr<OutsideProcess> open(pid_t pid, std::uint64_t start_time);
    ~OutsideProcess();
    OutsideProcess(const OutsideProcess&) = delete;
    OutsideProcess& operator=(const OutsideProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() const { return !m_ended; }

    // SIGTERM now, SIGKILL when it still runs after `grace`. Never blocks;
    // a second call while one is under way changes nothing.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    // Once, from an idle after the end (the owner may destroy this then).
    sigc::signal<void()>& signal_ended() { return m_ended_signal; }

private:
    OutsideProcess(pid_t pid, std::uint64_t start_time, UniqueFd pidfd);
    bool same_process() const;
    void send(int signal_number);
    void watch();
    void on_ended();

    pid_t m_pid;
    std::uint64_t m_start_time;
    UniqueFd m_pidfd;
    bool m_ended = false;
    bool m_stopping = false;
    sigc::connection m_watch;
    sigc::connection m_kill_timer;
    sigc::connection m_end_idle;
    sigc::signal<void()> m_ended_signal;
};

#pragma once

#include "core/outside_process.h"

#include <sigc++/signal.h>

#include <memory>
#include <vector>

// Outside processes followed together: each is let go of at its end, and
// the set says when the last one has gone.
class OutsideProcessSet {
public:
    OutsideProcessSet() = default;
    OutsideProcessSet(const OutsideProcessSet&) = delete;
    OutsideProcessSet& operator=(const OutsideProcessSet&) = delete;

    void add(std::unique_ptr<OutsideProcess> process);
    bool empty() const { return m_processes.empty(); }
    bool contains(pid_t pid) const;
    // Stops each (SIGTERM, SIGKILL after the grace).
    void stop_all();

    // One process has ended (its id), and then, when it was the last, the set is empty.
    sigc::signal<void(pid_t)>& signal_ended() { return m_ended; }
    sigc::signal<void()>& signal_emptied() { return m_emptied; }

private:
    void forget(pid_t pid);

    std::vector<std::unique_ptr<OutsideProcess>> m_processes;
    sigc::signal<void(pid_t)> m_ended;
    sigc::signal<void()> m_emptied;
};

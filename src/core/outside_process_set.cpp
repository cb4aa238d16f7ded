/*
 * Owns the processes given to add() and lets each one's end signal drive its removal. forget()
 * takes the process out of the vector before it emits, so handlers already see the set without it.
 */
#include "core/outside_process_set.h"

#include <glibmm/main.h>

#include <algorithm>

void OutsideProcessSet::add(std::unique_ptr<OutsideProcess> process)
{
    // Read before the move below leaves the pointer null.
    const pid_t pid = process->pid();
    process->signal_ended().connect([this, pid] { forget(pid); });
    m_processes.push_back(std::move(process));
}

bool OutsideProcessSet::contains(pid_t pid) const
{
    return std::any_of(m_processes.begin(), m_processes.end(), [&](const auto& process) { return process->pid() == pid; });
}

void OutsideProcessSet::stop_all()
{
    // stop() does not emit the end signal itself, which comes later from an idle, so forget()
    // cannot change the vector during this loop.
    for (auto& process : m_processes)
        process->stop();
}

void OutsideProcessSet::forget(pid_t pid)
{
    auto at = std::find_if(m_processes.begin(), m_processes.end(),
                           [&](const auto& process) { return process->pid() == pid; });
    if (at == m_processes.end())
        return;
    // Destroyed from an idle of its own, once its signal has returned.
    std::shared_ptr<OutsideProcess> gone(std::move(*at));
    m_processes.erase(at);
    Glib::signal_idle().connect_once([gone] {});
    m_ended.emit(pid);
    if (m_processes.empty())
        m_emptied.emit();
}

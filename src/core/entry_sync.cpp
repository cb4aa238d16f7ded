/*
 * Runs one-off syncs of single entries, one at a time, with the monitor out of the way. request
 * queues a path and stops a running monitor; start_next waits for the supervisor to be idle and
 * passes the next path to run, and on_result retries or moves on. Once the queue is empty, finish
 * brings back the monitor that request stopped. Callbacks hold a weak pointer to m_lifetime and do
 * nothing once this object is gone.
 */
#include "core/entry_sync.h"

#include <glibmm/main.h>

#include <algorithm>
#include <glib.h>

#include "core/client.h"
#include "core/run_command.h"
#include "core/status_report.h"
#include "core/sync_supervisor.h"

namespace {

constexpr const char* kAlreadyRunning = "onedrive application is already running";
constexpr int kAttempts = 3;
constexpr unsigned kRetryMs = 1000;

}  // namespace

EntrySync::EntrySync(Client& client, SyncSupervisor& supervisor) : m_client(client), m_supervisor(supervisor) {}

EntrySync::~EntrySync() = default;

bool EntrySync::asked(const std::string& full_path) const
{
    // An entry leaves the queue when its run starts, so the current one has to be checked
    // separately.
    return (m_running && full_path == m_current) ||
           std::find(m_queue.begin(), m_queue.end(), full_path) != m_queue.end();
}

void EntrySync::request(const std::string& full_path, const std::string& sync_dir)
{
    if (m_stopped_for_good || asked(full_path))
        return;
    m_sync_dir = sync_dir;
    m_queue.push_back(full_path);
    m_entry_asked.emit(full_path);
    if (m_running)
        return;
    // Set before the signal and the first start, so a request arriving meanwhile only joins the
    // queue.
    m_running = true;
    m_busy_changed.emit(true);
    if (m_supervisor.running()) {
        m_restart_monitor = true;
        m_supervisor.stop();
    }
    start_next();
}

void EntrySync::stop_for_good()
{
    // A run already started is left to end; its result then leads to finish, which starts no
    // monitor because the flag is cleared.
    m_stopped_for_good = true;
    m_queue.clear();
    m_restart_monitor = false;
}

void EntrySync::start_next()
{
    // Next to the monitor a one-off run would only say that another client
    // is running: wait until the stopped monitor is gone.
    if (m_supervisor.busy()) {
        if (m_waiting_for_monitor)
            return;
        m_waiting_for_monitor = true;
        std::weak_ptr<bool> alive = m_lifetime;
        m_supervisor.when_idle([this, alive] {
            if (alive.expired())
                return;
            // Cleared before start_next: if the supervisor is busy again, a flag still set would
            // make it return without waiting, and the queue would stall.
            m_waiting_for_monitor = false;
            start_next();
        });
        return;
    }
    if (m_queue.empty()) {
        finish();
        return;
    }
    m_current = m_queue.front();
    m_queue.erase(m_queue.begin());
    run(status_report::relative_to_sync_dir(m_current, m_sync_dir), 1);
}

void EntrySync::run(const std::string& relative, int attempt)
{
    g_debug("Forcing sync of %s", relative.c_str());
    std::weak_ptr<bool> alive = m_lifetime;
    m_client.run_force_sync(relative, [this, alive, relative, attempt](const CommandResult& result) {
        if (!alive.expired())
            on_result(relative, attempt, result);
    });
}

void EntrySync::on_result(const std::string& relative, int attempt, const CommandResult& result)
{
    // The stopped monitor may not have let go of the client's database yet,
    // or a sync start may have cleared the run away: try again.
    const bool collided = result.output.find(kAlreadyRunning) != std::string::npos || result.exit_status == -1;
    // Attempts 1 and 2 may be repeated after kRetryMs; the third result stands. m_current is kept
    // meanwhile, so asked() still reports the entry.
    if (result.started && collided && attempt < kAttempts && !m_stopped_for_good) {
        std::weak_ptr<bool> alive = m_lifetime;
        Glib::signal_timeout().connect_once(
            [this, alive, relative, attempt] {
                if (!alive.expired())
                    run(relative, attempt + 1);
            },
            kRetryMs);
        return;
    }
    m_current.clear();
    m_entry_done.emit();
    start_next();
}

void EntrySync::finish()
{
    m_running = false;
    m_current.clear();
    if (m_restart_monitor) {
        m_restart_monitor = false;
        if (!m_supervisor.running() && !m_sync_dir.empty()) {
            m_supervisor.set_enabled(true);
        }
    }
    m_busy_changed.emit(false);
}

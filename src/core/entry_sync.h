#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <memory>
#include <string>
#include <vector>

class Client;
class SyncSupervisor;
struct CommandResult;

// "Sync this entry now": one-off client runs of single entries. The client
// runs one instance at a time, so the monitor is stopped first (and started
// again once the last of them is done), and several requests run one after
// another.
class EntrySync {
public:
    EntrySync(Client& client, SyncSupervisor& supervisor);
    ~EntrySync();
    EntrySync(const EntrySync&) = delete;
    EntrySync& operator=(const EntrySync&) = delete;

    // Asks for a one-off sync of the entry at `full_path` inside `sync_dir`.
    void request(const std::string& full_path, const std::string& sync_dir);
    // Whether a sync of the entry at `full_path` runs now or waits its turn.
    bool asked(const std::string& full_path) const;
    // The program ends: no further request runs, the waiting ones are
    // dropped, and the monitor stopped for them is not started again (the
    // run under way ends with the clients).
    void stop_for_good();

    // Some one-off run runs or waits (the monitor is stopped for them).
    bool busy() const { return m_running; }

    // A sync of the entry at this full path was asked for: it shows as syncing.
    sigc::signal<void(const std::string&)>& signal_entry_asked() { return m_entry_asked; }
    // A one-off run ended: the client's reports have news.
    sigc::signal<void()>& signal_entry_done() { return m_entry_done; }
    // busy() changed.
    sigc::signal<void(bool)>& signal_busy_changed() { return m_busy_changed; }

private:
    void start_next();
    void run(const std::string& relative, int attempt);
    void on_result(const std::string& relative, int attempt, const CommandResult& result);
    void finish();

    Client& m_client;
    SyncSupervisor& m_supervisor;
    std::string m_sync_dir;
    // Full paths not yet started.
    std::vector<std::string> m_queue;
    // Full path of the run under way, if any.
    std::string m_current;
    bool m_running = false;
    bool m_restart_monitor = false;
    bool m_waiting_for_monitor = false;
    bool m_stopped_for_good = false;
    // Callbacks of client runs find it expired once this object is gone.
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);
    sigc::signal<void(const std::string&)> m_entry_asked;
    sigc::signal<void()> m_entry_done;
    sigc::signal<void(bool)> m_busy_changed;
};

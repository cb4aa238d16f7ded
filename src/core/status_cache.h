#pragma once

#include <sigc++/signal.h>

#include <map>
#include <memory>
#include <string>

#include "core/client.h"
#include "core/entry_state.h"
#include "core/live_output_reader.h"
#include "core/sync_rules.h"

// The client's two reports (the sync status and the configuration, for the
// skipped folders), read in the background and kept for every surface that
// shows an entry's state. Each report stands on its own: one that says
// nothing never keeps the other from being asked.
class StatusCache {
public:
    explicit StatusCache(Client& client);
    ~StatusCache();
    StatusCache(const StatusCache&) = delete;
    StatusCache& operator=(const StatusCache&) = delete;

    // Asks both reports unless they are known or on their way.
    void load();
    // Forgets what is known and asks again: the client's state changed.
    void refresh();
    bool loaded() const { return m_loaded; }

    // The state of the entry at `relative` (a path inside the sync folder):
    // a live transfer first, then the reports, then what the disk says.
    EntryState state_of(const std::string& relative, const LiveOutputReader::TransferMap& transfers,
                        bool exists_on_disk, bool sync_running, bool is_folder = false) const;
    // What the client leaves out, by which rule, as its configuration
    // report and the sync_list file said at the last load (nothing before).
    const SyncRules& rules() const { return m_rules; }

    // Numbers the loads begun. A load answers what the client knew when it
    // was asked: a surface that saw live news of an entry during load N
    // knows more than load N's answer.
    unsigned loads_begun() const { return m_loads_begun; }

    // Both reports of load N have been read.
    sigc::signal<void(unsigned)>& signal_loaded() { return m_signal_loaded; }

private:
    struct Load;
    void ask(const std::shared_ptr<Load>& load, Client::Report report, int attempt);
    void take(const std::shared_ptr<Load>& load, Client::Report report, const std::string& output);

    Client& m_client;
    std::map<std::string, EntryState> m_states;
    SyncRules m_rules;
    bool m_loaded = false;
    // The load under way; one started before the latest refresh finds itself
    // replaced and installs nothing.
    std::shared_ptr<Load> m_load;
    unsigned m_loads_begun = 0;
    sigc::signal<void(unsigned)> m_signal_loaded;
};

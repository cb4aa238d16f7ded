/*
 * Asks the client for its two reports in the background, keeps what they say and answers state
 * questions from it. load() starts both runs with one shared Load, ask() repeats a run that was
 * cut short, and take() parses each output into that Load. The second output to arrive installs
 * states and rules together and emits the load's number. refresh() replaces the Load, so late
 * answers to the earlier one are dropped.
 */
#include "core/status_cache.h"

#include <glibmm/fileutils.h>
#include <glibmm/main.h>

#include "core/client.h"
#include "core/client_config.h"
#include "core/client_files.h"
#include "core/status_report.h"

namespace {

// The first run counts, so a report is asked at most twice more.
constexpr int kReportAttempts = 3;
constexpr unsigned kReportRetryMs = 500;

// The user's selective-sync file, which the client reads beside the
// account's configuration; none when there is none (or it cannot be read).
std::optional<std::string> sync_list_text(const std::string& config_dir)
{
    const auto path = client_files::sync_list_file(config_dir);
    if (!path || !Glib::file_test(*path, Glib::FILE_TEST_EXISTS))
        return std::nullopt;
    return client_config::read_file_text(*path);
}

}  // namespace

// One reading of both reports.
struct StatusCache::Load {
    unsigned number = 0;
    std::map<std::string, EntryState> states;
    SyncRules rules;
    int reports_left = 2;
};

StatusCache::StatusCache(Client& client) : m_client(client) {}

StatusCache::~StatusCache() = default;

void StatusCache::load()
{
    if (m_loaded || m_load)
        return;
    auto load = std::make_shared<Load>();
    load->number = ++m_loads_begun;
    // Set before the runs are asked, because their callbacks ignore a Load that is not m_load.
    m_load = load;
    ask(load, Client::Report::SyncStatus, 1);
    ask(load, Client::Report::Config, 1);
}

void StatusCache::refresh()
{
    // Both m_load and m_loaded must be reset, or load() would return without asking.
    m_load.reset();
    m_loaded = false;
    m_states.clear();
    load();
}

// A report run can be ended by a signal from outside the program;
// such a run is asked again rather than read as "the client knows nothing".
void StatusCache::ask(const std::shared_ptr<Load>& load, Client::Report report, int attempt)
{
    // The callbacks hold the Load weakly: once the cache is gone the lock fails, and they return
    // before touching a member.
    std::weak_ptr<Load> weak = load;
    m_client.run_report(report, [this, weak, report, attempt](const CommandResult& result) {
        auto load = weak.lock();
        if (!load || load != m_load)
            return;
        if (result.started && result.exit_status == -1 && attempt < kReportAttempts) {
            Glib::signal_timeout().connect_once(
                [this, weak, report, attempt] {
                    if (auto load = weak.lock(); load && load == m_load)
                        ask(load, report, attempt + 1);
                },
                kReportRetryMs);
            return;
        }
        take(load, report, result.output);
    });
}

void StatusCache::take(const std::shared_ptr<Load>& load, Client::Report report, const std::string& output)
{
    if (report == Client::Report::SyncStatus) {
        if (output.empty())
            g_debug("No sync status output from OneDrive CLI");
        // A skipped folder from the other report outranks a state named here.
        for (auto& [path, state] : status_report::parse_sync_status_report(output)) {
            load->states.emplace(path, state);
        }
    } else {
        load->rules = SyncRules::from_config_report(output, client_series(m_client.version()), sync_list_text(m_client.config_dir()));
    }
    if (--load->reports_left > 0)
        return;
    g_debug("Loaded %zu items into sync status cache", load->states.size());
    m_states = std::move(load->states);
    m_rules = std::move(load->rules);
    m_loaded = true;
    // Cleared before the signal, so a slot that calls refresh() begins a new load; the caller's
    // pointer keeps this Load alive for its number.
    m_load.reset();
    m_signal_loaded.emit(load->number);
}

EntryState StatusCache::state_of(const std::string& relative, const LiveOutputReader::TransferMap& transfers,
                                 bool exists_on_disk, bool sync_running, bool is_folder) const
{
    status_report::LookupInput input;
    input.name = relative;
    input.active_transfers = &transfers;
    input.cache_loaded = m_loaded;
    input.cache = &m_states;
    input.exists_on_disk = exists_on_disk;
    input.sync_running = sync_running;
    input.is_folder = is_folder;
    // After a refresh m_rules still holds the earlier rules, so they are withheld until the new
    // load is in.
    input.rules = m_loaded ? &m_rules : nullptr;
    return status_report::lookup_entry_status(input);
}

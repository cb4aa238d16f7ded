/*
 * Joins the activity logs of the accounts into one view, newest event first. It follows the models
 * present at construction and then those Accounts announces, passing on each batch with its
 * account. Reading merges the logs afresh on each call, so the only state is the list of followed
 * accounts and their connections.
 */
#include "core/activity_feed.h"

#include <algorithm>

#include "core/accounts.h"
#include "core/sync_model.h"

ActivityFeed::ActivityFeed(Accounts& accounts)
{
    for (const auto& account : accounts.models())
        follow(*account);
    accounts.signal_added().connect(sigc::mem_fun(*this, &ActivityFeed::follow));
    accounts.signal_removing().connect(sigc::mem_fun(*this, &ActivityFeed::let_go));
}

ActivityFeed::~ActivityFeed()
{
    // These connections run lambdas holding `this`, which sigc::trackable does not see, so they
    // are cut by hand; those made with mem_fun end by themselves.
    for (auto& [account, connection] : m_connections)
        connection.disconnect();
}

void ActivityFeed::follow(SyncModel& account)
{
    m_accounts.push_back(&account);
    m_connections[&account] = account.activity().signal_added.connect(
        [this, &account](const std::vector<ActivityEvent>& batch) { signal_added.emit(account, batch); });
    signal_accounts_changed.emit();
}

void ActivityFeed::let_go(SyncModel& account)
{
    const auto found = std::find(m_accounts.begin(), m_accounts.end(), &account);
    if (found == m_accounts.end())
        return;
    // The account leaves both containers before the signal, so a listener that reads accounts() or
    // newest() no longer meets it.
    m_accounts.erase(found);
    m_connections[&account].disconnect();
    m_connections.erase(&account);
    signal_accounts_changed.emit();
}

std::vector<ActivityFeed::Place> ActivityFeed::merge_newest(const std::vector<const ActivityLog*>& logs,
                                                            std::size_t limit)
{
    std::vector<Place> merged;
    // next[i] is the newest event of log i not yet taken. With times 50, 20 in log 0 and 50, 40 in
    // log 1, a limit of 3 gives {0,0}, {1,0}, {1,1}.
    std::vector<std::size_t> next(logs.size(), 0);
    while (merged.size() < limit) {
        std::size_t best = logs.size();
        for (std::size_t log = 0; log < logs.size(); ++log) {
            if (next[log] >= logs[log]->size())
                continue;
            // logs.size() stands for "none found yet". The strict comparison leaves a tie with the
            // earlier log.
            if (best == logs.size() ||
                logs[log]->newest(next[log]).unix_time > logs[best]->newest(next[best]).unix_time)
                best = log;
        }
        if (best == logs.size())
            break;
        merged.push_back({best, next[best]++});
    }
    return merged;
}

std::vector<ActivityFeed::Entry> ActivityFeed::newest(std::size_t limit) const
{
    std::vector<const ActivityLog*> logs;
    for (SyncModel* account : m_accounts)
        logs.push_back(&account->activity());
    std::vector<Entry> entries;
    // `logs` is built in the order of m_accounts, so place.log indexes both.
    for (const Place& place : merge_newest(logs, limit))
        entries.push_back({m_accounts[place.log], &logs[place.log]->newest(place.index)});
    return entries;
}

SyncModel* ActivityFeed::owner_of(const std::string& path) const
{
    for (SyncModel* account : m_accounts) {
        const std::string folder = account->settings().sync_dir();
        // The path must lie below the folder, so the sync folder itself has no owner, and the
        // slash keeps "/d/OneDrive/x" from matching "/d/One".
        if (!folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/')
            return account;
    }
    return nullptr;
}

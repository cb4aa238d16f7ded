#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>
#include <sigc++/trackable.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/activity_event.h"
#include "core/activity_log.h"

class Accounts;
class SyncModel;

// Every account's activity as one list, for a view that shows all of them.
// It copies nothing: the events stay in each account's own log, a merge
// walks the logs when asked, and a new batch of any account is passed on as
// its log announces it, with the account it belongs to. Accounts added
// later are followed from their start; a removed one is let go of before
// its model goes, and said so.
class ActivityFeed : public sigc::trackable {
public:
    explicit ActivityFeed(Accounts& accounts);
    ~ActivityFeed();
    ActivityFeed(const ActivityFeed&) = delete;
    ActivityFeed& operator=(const ActivityFeed&) = delete;

    // Where an event is held: the `index`-th newest of the `log`-th log.
    struct Place {
        std::size_t log;
        std::size_t index;
        bool operator==(const Place& other) const { return log == other.log && index == other.index; }
    };
    // The newest `limit` events of all `logs`, newest first. Each log is in
    // the order its events came, which is their time order; at the same
    // second the earlier log's event comes first.
    static std::vector<Place> merge_newest(const std::vector<const ActivityLog*>& logs, std::size_t limit);

    // One event of the merge, with the account it belongs to.
    struct Entry {
        SyncModel* account;
        const ActivityEvent* event;
    };
    // The newest `limit` events of every account followed, newest first.
    std::vector<Entry> newest(std::size_t limit) const;

    // The accounts followed, in the settings' order.
    const std::vector<SyncModel*>& accounts() const { return m_accounts; }
    // The account whose sync folder holds `path`; sync folders never lie
    // inside one another, so there is at most one. nullptr when none does.
    SyncModel* owner_of(const std::string& path) const;

    // A batch of one account's log, as the log announced it.
    sigc::signal<void(SyncModel&, const std::vector<ActivityEvent>&)> signal_added;
    // The accounts followed changed: one was added, or one is going (it is
    // no longer among accounts() and its events are no longer merged).
    sigc::signal<void()> signal_accounts_changed;

private:
    void follow(SyncModel& account);
    void let_go(SyncModel& account);

    std::vector<SyncModel*> m_accounts;
    std::map<SyncModel*, sigc::connection> m_connections;
};

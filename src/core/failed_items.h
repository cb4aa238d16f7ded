#pragma once

#include "core/client_line.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The items a pass of the client could not sync, gathered from its lines as
// they come. 2.5.4 ends such a pass with its counts ("Failed items to
// download to/from Microsoft OneDrive: 3"), a line per item ("Failed to
// download: Projects/note0.txt") and then "Sync with Microsoft OneDrive has
// completed, however there are items that failed to sync."; both series print
// " ... failed!" after a transfer that failed, and many failures are
// explained by a line naming the path just before ("Unable to download this
// file as this was shared as read-only without download permission: PATH").
// 2.4.23 ends a download that failed its check with its error on the same
// line ("Downloading file a.txt ... ERROR: File download size mis-match. …").
class FailedItems {
public:
    enum class Direction { Upload, Download };
    struct Item {
        std::string path;  // relative to the sync folder
        Direction direction = Direction::Upload;
        std::string reason;  // the client's own words; empty when it gave none
        bool operator==(const Item& other) const;
    };
    struct Pass {
        std::vector<Item> items;  // ordered by path, then direction
        // What the client counted, or the items listed when it printed no count.
        long count = 0;
    };
    enum class Event {
        None,
        Closed,   // a pass ended: last_pass() holds its failed items (none when it went well)
        Updated,  // report lines after the summary added to last_pass()
    };

    // Paths are made relative to `sync_dir`, as ClientLine makes them.
    explicit FailedItems(std::string sync_dir = {}) : m_sync_dir(std::move(sync_dir)) {}

    // Takes one line of the client's output, as ClientLineStream gives it
    // (classified against the same folder).
    Event take(const ClientLine& line, std::string_view text);
    // Takes a line not classified yet.
    Event take(std::string_view text) { return take(classify_line(text, m_sync_dir), text); }
    // The run ended: a pass it cut short that had failed items is Closed.
    Event end_of_run();

    // The pass under way, as far as its lines went.
    Pass current() const;
    // The last complete pass (empty items when it went well), and whether
    // its failed items differ from the pass before it: one notice per pass
    // that failed, not again while the same items keep failing.
    const Pass& last_pass() const { return m_last; }
    bool last_differs() const { return m_last_differs; }

    static bool is_failure_summary(std::string_view text);

private:
    Event close();
    bool take_report_line(std::string_view text);
    void amend();
    static bool same_items(const Pass& a, const Pass& b);
    void add(const std::string& path, Direction direction);
    std::string relative(std::string_view path) const;

    std::string m_sync_dir;
    // What the pass's lines said so far: the items, and reasons given by path.
    std::vector<Item> m_items;
    std::map<std::string, std::string> m_reasons;
    // Transfers begun, by path: 2.4 ends a long one with "failed!" on a line
    // of its own, which does not say which way it went.
    std::map<std::string, Direction> m_started;
    long m_counted = -1;
    // The summary closed the pass; its report lines may still follow.
    bool m_amending = false;
    Pass m_last;
    Pass m_before_last;
    bool m_last_differs = false;
};

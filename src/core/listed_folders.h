#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/live_output_reader.h"

class FolderEntries;

// Every folder listed at the moment (a window keeps the folders it visited),
// and the share of the client's news each one gets. A path the client names
// is looked up folder by folder along its way from the top, so a line costs
// as much as its path is deep, however many folders are listed and however
// many entries they hold.
class ListedFolders {
public:
    // `load_under_way` numbers the status load under way
    // (StatusCache::loads_begun); none: every pass counts as load 0.
    explicit ListedFolders(std::function<unsigned()> load_under_way = {})
        : m_load_under_way(std::move(load_under_way))
    {
    }
    ~ListedFolders();
    ListedFolders(const ListedFolders&) = delete;
    ListedFolders& operator=(const ListedFolders&) = delete;

    // Follows `entries` until they go; they get the failed items known now,
    // and the pass the client completed before them (until a later report).
    void add(FolderEntries& entries);

    void take_piece(const LiveOutputReader::Outcome& outcome);
    // The failed items of the last complete pass (paths relative to the sync
    // folder), all of them; only what changed is handed on.
    void take_failed_items(const std::set<std::string>& paths);
    void take_report(unsigned asked);
    void take_sync_asked(const std::string& full_path);

    std::size_t size() const { return m_count; }

private:
    void remove(FolderEntries* entries);
    std::vector<FolderEntries*> all() const;
    // Each listed folder along `path`'s way, with the entry and the rest of
    // the path below it.
    template <typename Visit> void along(const std::string& path, Visit visit) const;

    std::unordered_map<std::string, std::vector<FolderEntries*>> m_by_dir;
    std::unordered_map<FolderEntries*, sigc::connection> m_gone;
    std::set<std::string> m_failed;
    std::function<unsigned()> m_load_under_way;
    // The load during which the last pass completed, until a later report.
    std::optional<unsigned> m_passed_in;
    std::size_t m_count = 0;
};

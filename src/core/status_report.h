#pragma once

#include "core/entry_state.h"
#include "core/sync_rules.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The client's reports as the sync folder browser reads them, and the rule
// that turns an entry name into the state a row shows. Nothing here runs a
// program or touches a widget.
namespace status_report {

// The configuration file's option that lists the folders not synced.
inline constexpr const char* kSkipDirOption = "skip_dir";

using PathStatus = std::pair<std::string, EntryState>;

// Every path the sync-status report gives a state for, in the order of its
// lines (a later line for the same path wins when they go into a map).
std::vector<PathStatus> parse_sync_status_report(const std::string& output);

// Every directory the configuration report lists under skip_dir, in order,
// with the escapes of the patterns Nimbrel writes undone. The client prints
// the merged patterns joined by "|"; a hand-written quoted, comma-separated
// list is understood too.
std::vector<std::string> parse_skipped_directories(const std::string& output);

struct LookupInput {
    std::string name;  // path relative to the sync folder
    const std::map<std::string, EntryState>* active_transfers = nullptr;
    bool cache_loaded = false;
    const std::map<std::string, EntryState>* cache = nullptr;
    bool exists_on_disk = false;
    bool is_folder = false;
    bool sync_running = false;
    // The client's rules of what it leaves out, once its report is read.
    const SyncRules* rules = nullptr;
};

// The state of one entry: a name OneDrive cannot hold first, then the
// client's rules (an entry below a folder left out is left out too), then a
// live transfer of the entry or, for a folder, inside it, then the client's
// reports, then what the disk and the sync process say.
EntryState lookup_entry_status(const LookupInput& input);

// `full_path` relative to `sync_dir`: the folder and one "/" removed from the
// front; a path outside the folder comes back unchanged.
std::string relative_to_sync_dir(const std::string& full_path, const std::string& sync_dir);

// The last component of a path ("a/b/" gives "b").
std::string last_component(const std::string& path);

}  // namespace status_report

#pragma once

#include <sigc++/signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry_state.h"
#include "core/live_output_reader.h"

// The sync state of every path under the sync folder, at any depth, for the
// file manager's emblems. The client's live output names paths anywhere in
// the tree; only those are held (as a tree of interned components, a few
// dozen bytes each), and every other path is answered by rule: the reports'
// word (skipped, pending, synced), and synced once a pass has completed.
//
// It takes the same facts as the window's lists, so an emblem never says
// other than the window: the pieces of output the supervisor's reader made
// (LiveOutputReader::Outcome), the failed items of the last complete pass
// (FailedItems), and each entry's state summed from its own and what lies
// below it by summed_entry_state(). A folder whose state comes from a
// transfer below it shows syncing (neither up nor down: it moves nothing
// itself). It also takes the reports' loads and the one-off syncs, and
// announces which paths changed; it never touches the disk.
class TreeStates {
public:
    enum class State : std::uint8_t { Unknown, Synced, SyncingUp, SyncingDown, Syncing, Pending, Skipped, Error };

    // What the reports (and the one-off syncs) say of the entry at this path,
    // relative to the sync folder: StatusCache's rule without live
    // transfers, which this class follows itself.
    using Reported = std::function<EntryState(const std::string& relative)>;

    explicit TreeStates(Reported reported);
    TreeStates(const TreeStates&) = delete;
    TreeStates& operator=(const TreeStates&) = delete;

    // Another sync folder: everything known of the last one is forgotten.
    void set_sync_dir(const std::string& sync_dir);
    const std::string& sync_dir() const { return m_sync_dir; }

    // A piece of the client's live output as the reader made it, and the
    // failed items of the last complete pass after it (paths relative to the
    // sync folder, all of them).
    void take_piece(const LiveOutputReader::Outcome& outcome, const std::set<std::string>& failed);
    // A run started or ended: its transfers are over. Whether a pass
    // completed stays known.
    void take_run_change();
    // The reports were read again, or an exclusion changed: any path may
    // show another state.
    void take_reports();
    // A one-off sync of the entry at this path (relative) was asked for.
    void take_sync_asked(const std::string& relative);

    State state_of(const std::string& relative) const;

    // The paths (relative) whose state may have changed, the folders above
    // a changed entry among them; once per piece of output.
    sigc::signal<void(const std::vector<std::string>&)>& signal_changed() { return m_changed; }
    // Any path's state may have changed (a pass completed, the reports
    // changed): whoever shows states asks again for those it shows.
    sigc::signal<void()>& signal_all_changed() { return m_all_changed; }

    // The paths held, and the memory held for them, for tests and benches.
    std::size_t held_paths() const { return m_nodes.size() - 1; }
    std::size_t held_bytes() const;

private:
    static constexpr std::uint32_t kNone = 0xffffffffu;
    // One component of a path the client named. 0 is the sync folder.
    struct Node {
        std::uint32_t parent;
        std::uint32_t name_offset;
        std::uint16_t name_size;
        // The live output's last word (Uploading, Downloading, Pending or
        // Synced; Unknown: none) of this very path, counted in the folders
        // above it; and of this path or any below it, as the window's row of
        // the entry takes it, and whether that word was of the path itself.
        EntryState named;
        EntryState live;
        bool live_own;
        // A failed item of the last complete pass.
        bool failed;
        // Entries below it whose live state is a transfer, or Pending, or
        // that failed.
        std::uint32_t busy_below;
        std::uint32_t pending_below;
        std::uint32_t failed_below;
    };

    void take_failed_items(const std::set<std::string>& failed);
    std::uint32_t find(std::string_view relative) const;
    std::uint32_t find_child(std::uint32_t parent, std::string_view name) const;
    std::uint32_t add(std::string_view relative);
    std::uint32_t add_child(std::uint32_t parent, std::string_view name);
    void give(const std::string& path, EntryState state);
    void set_named(std::uint32_t node, EntryState state);
    void set_failed(std::uint32_t node, bool failed);
    void count_above(std::uint32_t node, std::uint32_t Node::*count, int step);
    void emit_touched();
    void note_touched(std::uint32_t node);
    void complete_pass();
    void end_transfers();
    void forget();
    void grow_slots();
    std::size_t slot_of(std::uint32_t parent, std::string_view name) const;
    std::string_view name_of(const Node& node) const;
    std::string path_of(std::uint32_t node) const;

    Reported m_reported;
    std::string m_sync_dir;
    bool m_pass_completed = false;
    std::set<std::string> m_failed;
    std::vector<Node> m_nodes;
    std::string m_names;
    // Open addressing: node index + 1, 0 for a free slot; a power of two long.
    std::vector<std::uint32_t> m_slots;
    std::vector<std::uint32_t> m_touched;
    sigc::signal<void(const std::vector<std::string>&)> m_changed;
    sigc::signal<void()> m_all_changed;
};

// The state's word on the bus ("synced", "syncing-up", ...).
const char* tree_state_name(TreeStates::State state);

#pragma once

#include <sigc++/signal.h>
#include <sigc++/trackable.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/entry_state.h"
#include "core/folder_reader.h"
#include "core/live_output_reader.h"

// The entries of one listed folder and the state of each, display-free.
// Three things speak of an entry: the client's live output (a piece at a
// time), its reports (read in the background, numbered by load), and a
// one-off sync the user asked for. This class holds the one rule that decides
// what an entry shows after each of them, and announces every change; a
// surface (the main window's list, later the file manager) only renders the
// entries and their states.
//
// A report answers what the client knew when it was asked: a piece of live
// output read during load N knows more than load N's answer, so the entry
// keeps what the piece gave it. A report that the client leaves the entry
// out ("Skipped", "Not synced") always counts, since the live output never
// speaks of such entries; and a completed pass that left an entry alone as
// "Skipped" during load N covered it after all should load N say it is
// included.
// ---- For the surfaces that list folders at any depth (being built):
//   SyncModel::list_folder(const std::string& relative_dir): "" is the sync
//     folder's top, "Documents/Projects/2026" a folder below it (relative to
//     the sync folder, no leading or trailing "/"). Several may be alive at
//     once; each follows the client's live lines, reports and one-off syncs
//     for its own folder, and a line reaches each at O(depth) cost.
//   FolderEntries::relative_dir(), folder() (full path), full_path(name),
//     relative_path(name) (relative to the sync folder).
//   read(), reading(), error(), take_listing(), signal_listed(): as today.
//   state_of(name), signal_entry_changed(name, EntryState): an entry's
//     state; a folder's state sums what the client says of its contents
//     (a transfer inside: Uploading/Downloading; a failed item inside:
//     Failed; under an excluded path: Skipped). EntryState::Failed is new:
//     the last pass failed to sync the entry (or something inside a folder),
//     until a later pass syncs it.
//   signal_entry_added(const FolderEntry&), signal_entry_removed(name): the
//     folder is watched (a directory monitor) while the FolderEntries lives;
//     an added entry is not in take_listing()'s vector, the surface inserts
//     it by FolderEntry order (folders first, then by name byte for byte).
//   exclusion_of(name) -> ExclusionVerdict (core/sync_rules.h): whether the
//     entry is left out, by skip_dir or by sync_list, which rule, and the
//     path the rule names (the entry itself, or a parent: by_parent()).
//   SyncModel::exclusions().toggle_of(relative, is_folder) -> what the
//     toggle would do (exclude/include, which file and line, whether it is
//     blocked by a parent's rule, what else the edit would hide), so the
//     toggle can be worded. Intents exclude/include take relative paths (or
//     full ones) at any depth, as before.
class FolderEntries : public sigc::trackable {
public:
    // What the model knows beside the live output, asked when needed.
    struct Sources {
        // What the reports (and the transfers under way, and the disk) say of
        // the entry at this path, relative to the sync folder.
        std::function<EntryState(const std::string& relative)> reported;
        // A one-off sync of the entry at this full path is under way.
        std::function<bool(const std::string& full_path)> sync_asked;
        // The status load under way (StatusCache::loads_begun).
        std::function<unsigned()> load_under_way;
    };

    // The entries of `folder` (the sync folder's top).
    FolderEntries(std::string folder, Sources sources);
    FolderEntries(const FolderEntries&) = delete;
    FolderEntries& operator=(const FolderEntries&) = delete;

    // Reads the folder, `read_at_once` entries before returning; true when
    // the entries are known (or the folder could not be read), otherwise
    // signal_listed follows.
    bool read(std::size_t read_at_once);
    bool reading() const { return m_reader.reading(); }
    // Why the folder could not be read; empty when it could.
    const std::string& error() const { return m_reader.error(); }
    // The entries read, in list order, handed over once to the surface that
    // makes their rows (the index of states stays here).
    std::vector<FolderEntry> take_listing() { return std::move(m_listing); }
    // The folder's reading that read() left to the worker threads is over.
    sigc::signal<void()>& signal_listed() { return m_listed; }

    const std::string& folder() const { return m_folder; }
    std::string full_path(const std::string& name) const;
    // Whether `name` is one of the folder's entries (or, while the folder is
    // read, was named by the client).
    bool has(const std::string& name) const { return m_entries.count(name) != 0; }

    // The state entry `name` shows now. The first time an entry is asked
    // for, the reports say it.
    EntryState state_of(const std::string& name);

    // A piece of the client's live output.
    void take_piece(const LiveOutputReader::Outcome& outcome);
    // Both reports of load `asked` have been read.
    void take_report(unsigned asked);
    // A one-off sync of the entry at `full_path` was asked for.
    void take_sync_asked(const std::string& full_path);

    // Entry `name` shows `state` now.
    sigc::signal<void(const std::string&, EntryState)>& signal_entry_changed() { return m_entry_changed; }

private:
    struct Entry {
        // Unknown until the entry is first asked for or spoken of.
        std::optional<EntryState> state;
        // The loads during which the live output gave the entry a state, and
        // during which a completed pass left it alone as skipped (0: never;
        // loads are numbered from 1).
        unsigned changed_in = 0;
        unsigned passed_over_in = 0;
    };
    void on_read();
    EntryState state_of(const std::string& name, Entry& entry);
    EntryState starting_state(const std::string& name);
    void set(const std::string& name, Entry& entry, EntryState state);
    static std::optional<EntryState> after_report(const Entry& entry, EntryState reported, unsigned asked);

    std::string m_folder;
    Sources m_sources;
    FolderReader m_reader;
    std::vector<FolderEntry> m_listing;
    std::unordered_map<std::string, Entry> m_entries;
    // The client completed a pass while the folder was still read: the load
    // under way then.
    std::optional<unsigned> m_completed_while_reading;
    sigc::signal<void()> m_listed;
    sigc::signal<void(const std::string&, EntryState)> m_entry_changed;
};

#pragma once

#include <sigc++/signal.h>
#include <sigc++/trackable.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <giomm/filemonitor.h>

#include <map>
#include <set>

#include "core/entry_state.h"
#include "core/entry_table.h"
#include "core/folder_reader.h"
#include "core/live_output_reader.h"
#include "core/sync_rules.h"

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
//
// At any depth, for the surfaces that list folders below the top:
//   SyncModel::list_folder(relative_dir): "" is the sync folder's top,
//     "Documents/Projects/2026" a folder below it (relative to the sync
//     folder, no leading or trailing "/"). Several may be alive at once (a
//     window keeps the folders it visited); SyncModel hands each its share
//     of every piece of output along the piece's paths (ListedFolders), so a
//     line costs as much as its path is deep.
//   relative_dir(), folder() (the full path), full_path(name),
//     relative_path(name) (relative to the sync folder); an entry's name is
//     its name within this folder.
//   state_of(name) and signal_entry_changed(name, state): a folder's state
//     sums what the client says of its contents (summed_entry_state in
//     entry_state.h): a transfer inside shows as Uploading or Downloading,
//     a failed item inside as Failed, a folder under an excluded path is
//     Skipped. EntryState::Failed: the last pass failed to sync the entry
//     (or something inside it), until a later pass syncs it.
//   listing(): the entries in list order (folders first, then by name byte
//     for byte), names and states kept once, here, for the surface to read
//     rather than copy; state_at(index) the state the entry at that place
//     shows.
//   signal_entry_added(index) and signal_entry_removed(index, name): the
//     folder is watched (a directory monitor) from read() on, so entries
//     made, deleted or renamed on disk come and go, each at its place in
//     listing(). What the disk did while the folder was still read is part
//     of the listing signal_listed hands over, not announced.
//   exclusion_of(name): whether the client leaves the entry out, by skip_dir
//     or sync_list, by which rule, and the path that rule leaves out (the
//     entry's own, or a parent's: by_parent).
//   SyncModel::exclusions().toggle_of(relative, is_folder): what the toggle
//     would do (Exclude, Include, or None when a parent's rule leaves it
//     out), whether it edits the sync_list, and a folder above that the
//     exclusion would leave out as well (2.5's reading of a sync_list
//     exclusion). The intents "exclude" and "include" take the entry's path
//     (relative to the sync folder, or full) at any depth.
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
        // The rule that leaves out the entry at this relative path, if any
        // (none given: nothing is left out).
        std::function<ExclusionVerdict(const std::string& relative, bool is_folder)> exclusion;
    };

    // The entries of the folder `relative_dir` of the sync folder `sync_dir`
    // ("" for its top).
    FolderEntries(std::string sync_dir, std::string relative_dir, Sources sources);
    ~FolderEntries();
    FolderEntries(const FolderEntries&) = delete;
    FolderEntries& operator=(const FolderEntries&) = delete;

    // Reads the folder, `read_at_once` entries before returning; true when
    // the entries are known (or the folder could not be read), otherwise
    // signal_listed follows. From then on the folder is watched.
    bool read(std::size_t read_at_once);
    bool reading() const { return m_reader.reading(); }
    // Why the folder could not be read; empty when it could.
    const std::string& error() const { return m_reader.error(); }
    // The entries, in list order: empty until they are known.
    const EntryTable& listing() const { return m_entries; }
    // The state the entry at `index` of listing() shows now.
    EntryState state_at(std::size_t index);
    // The folder's reading that read() left to the worker threads is over.
    sigc::signal<void()>& signal_listed() { return m_listed; }

    const std::string& sync_dir() const { return m_sync_dir; }
    const std::string& relative_dir() const { return m_relative_dir; }
    // The folder's full path.
    const std::string& folder() const { return m_folder; }
    std::string full_path(const std::string& name) const;
    // The entry's path relative to the sync folder.
    std::string relative_path(const std::string& name) const;
    // Whether `name` is one of the folder's entries (or, while the folder is
    // read, was named by the client).
    bool has(const std::string& name) const
    {
        return m_entries.find(name) || m_spoken_while_reading.count(name) != 0;
    }

    // The state entry `name` shows now. The first time an entry is asked
    // for, the reports say it.
    EntryState state_of(const std::string& name);
    // Whether, and by which rule, the client leaves entry `name` out.
    ExclusionVerdict exclusion_of(const std::string& name) const;

    // A piece of the client's live output, all of it read here (a model
    // with several folders listed hands each its share instead, below).
    void take_piece(const LiveOutputReader::Outcome& outcome);
    // Both reports of load `asked` have been read.
    void take_report(unsigned asked);
    // A one-off sync of the entry at `full_path` was asked for.
    void take_sync_asked(const std::string& full_path);
    // The items the last pass failed to sync (paths relative to the sync
    // folder), all of them: each shows Failed, and so does each folder
    // holding one, until a pass syncs them.
    void take_failed_items(const std::set<std::string>& paths);

    // ---- A piece's share, as SyncModel hands it out by path.
    // The piece ended a pass: every entry not left out turns Synced, and
    // what was under way inside the folders is over. `named` tells the
    // entries the piece named before that (relative to this folder).
    void take_completion(const std::set<std::string>& named);
    // A pass the client completed during load `load`, before these entries
    // were listed: until a later report speaks, each entry starts as that
    // pass left the entries listed then (Synced, unless left out).
    void take_earlier_pass(unsigned load);
    // The client gave the path `inner` inside entry `name` (empty: the
    // entry itself) the state `state`.
    void take_path_state(const std::string& name, const std::string& inner, EntryState state);
    // The last pass failed (or no longer fails) the path `inner` inside
    // entry `name` (empty: the entry itself).
    void take_failed(const std::string& name, const std::string& inner, bool failed);
    // `path` (relative to the sync folder) is inside this folder: its
    // entry's name and the rest of the path below it.
    std::optional<std::pair<std::string, std::string>> split(const std::string& path) const;

    // Entry `name` shows `state` now.
    sigc::signal<void(const std::string&, EntryState)>& signal_entry_changed() { return m_entry_changed; }
    // An entry appeared in the folder at `index` of listing(), or went from
    // there (on disk, while listed).
    sigc::signal<void(std::size_t)>& signal_entry_added() { return m_entry_added; }
    sigc::signal<void(std::size_t, const std::string&)>& signal_entry_removed() { return m_entry_removed; }
    // The entries are going (for whoever hands them their shares).
    sigc::signal<void()>& signal_gone() { return m_gone; }

private:
    using Entry = EntryTable::Marks;
    // What the client said lately of an entry's contents, or of the entry's
    // failure; kept only for the few entries that have any.
    struct News {
        std::map<std::string, EntryState> under_way;
        std::set<std::string> failed;
    };
    void on_read();
    void on_read_in_background();
    void take_listing(EntryTable listing);
    // Each entry known, in the listing or (while the folder is read) named
    // by the client.
    template <typename Visit> void for_each_entry(Visit visit);
    Entry* find(const std::string& name);
    void watch();
    void on_changed(const Glib::RefPtr<Gio::File>& file, const Glib::RefPtr<Gio::File>& other,
                    Gio::FileMonitorEvent event);
    // Adds or removes the entry, and tells whether it did.
    bool add_entry(const Glib::RefPtr<Gio::File>& file, std::size_t* index);
    bool remove_entry(const std::string& name, std::size_t* index);
    EntryState state_of(const std::string& name, Entry& entry);
    EntryState starting_state(const std::string& name);
    void start(const std::string& name, Entry& entry, unsigned passed_in);
    EntryState summed(const std::string& name, EntryState own) const;
    void set(const std::string& name, Entry& entry, EntryState state);
    void show(const std::string& name, Entry& entry);
    void forget_under_way(const std::string& name);
    static std::optional<EntryState> after_report(const Entry& entry, EntryState reported, unsigned asked);

    std::string m_sync_dir;
    std::string m_relative_dir;
    std::string m_folder;
    Sources m_sources;
    FolderReader m_reader;
    EntryTable m_entries;
    // Names the client spoke of while the folder was still read; those the
    // reading finds keep what it said.
    std::unordered_map<std::string, Entry> m_spoken_while_reading;
    std::unordered_map<std::string, News> m_news;
    // Names the disk added or removed while the folder was still read.
    std::vector<std::pair<std::string, bool>> m_changed_while_reading;
    Glib::RefPtr<Gio::FileMonitor> m_monitor;
    // The load during which the last pass completed (while the folder was
    // read, too), as long as no later report has spoken: the starting state
    // of an entry first asked for.
    std::optional<unsigned> m_passed_in;
    sigc::signal<void()> m_listed;
    sigc::signal<void(const std::string&, EntryState)> m_entry_changed;
    sigc::signal<void(std::size_t)> m_entry_added;
    sigc::signal<void(std::size_t, const std::string&)> m_entry_removed;
    sigc::signal<void()> m_gone;
};

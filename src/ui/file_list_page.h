#pragma once

#include <gdkmm/frameclock.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/entry_state.h"
#include "core/folder_entries.h"
#include "ui/file_list.h"

class EntryIcons;
class FileRow;
class SyncModel;

// The page that lists the sync folder: a row per entry, each showing the
// state the folder's entries (FolderEntries) give it, and each row's
// actions forwarded to the model's intents. It decides no state; what it
// does decide is when the screen takes in rows: a long list gets its first
// rows at once and the rest a slice per frame, and a pass that changes every
// row has each frame take a share of the changes, so the window never stops
// answering.
class FileListPage : public Gtk::Overlay {
public:
    FileListPage(SyncModel& model, const std::string& sync_dir);
    ~FileListPage() override;

    // Every listed entry has its row.
    bool complete() const { return !m_entries->reading() && m_next_to_list >= m_entries_to_list.size(); }

private:
    void list_read_entries(std::size_t rows_at_once);
    bool list_more_entries(std::size_t most, gint64 budget_us);
    void make_row(const FolderEntry& entry);
    void on_entry_changed(const std::string& name, EntryState state);
    void continue_listing();
    bool on_listing_idle();
    bool on_listing_tick(const Glib::RefPtr<Gdk::FrameClock>& clock);
    void stop_listing_ticks();
    void on_listing_complete();
    const EntryState* waiting_status(FileRow* row) const;
    void update_row_status(FileRow* row, EntryState status);
    bool take_row_update_share();
    void count_layouts_of(GdkFrameClock* clock);
    bool show_waiting_row_statuses(const Glib::RefPtr<Gdk::FrameClock>& clock);

    SyncModel& m_model;
    Gtk::ScrolledWindow m_scrolled_window;
    FileList m_file_list;
    // The folder's entries and their states.
    std::unique_ptr<FolderEntries> m_entries;
    // Each listed entry's row, once it is made, by the entry's name.
    std::unordered_map<std::string, FileRow*> m_rows;
    // The entries in list order, and the first that has no row yet.
    std::vector<FolderEntry> m_entries_to_list;
    std::size_t m_next_to_list = 0;
    std::unique_ptr<EntryIcons> m_icons;
    // What makes the next slice of rows: an idle while the page is off
    // screen, a frame's tick while it shows; the page's map and unmap, which
    // the listing follows.
    sigc::connection m_listing_idle;
    guint m_listing_tick = 0;
    std::vector<sigc::connection> m_listing_follows;
    // A pass over a long list changes every row at once, and laying out a
    // thousand changed rows in one frame keeps the window deaf for a tenth of
    // a second; each frame takes a share of the changes and the rest wait
    // here, by list position, until a later frame shows them.
    struct WaitingStatus {
        FileRow* row = nullptr;
        EntryState status = EntryState::Unknown;
    };
    std::map<int, WaitingStatus> m_waiting_row_statuses;
    guint m_waiting_rows_tick = 0;
    // Rows changed since the page was last laid out, and the clock whose
    // layout phase clears the count.
    int m_rows_awaiting_layout = 0;
    int m_ticks_without_layout = 0;
    Glib::RefPtr<Gdk::FrameClock> m_frame_clock;
    sigc::connection m_frame_laid_out;
};

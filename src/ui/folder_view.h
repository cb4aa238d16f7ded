#pragma once

#include <glibmm/main.h>
#include <gtkmm/treemodelfilter.h>

#include <memory>
#include <string>

#include "core/folder_entries.h"
#include "ui/folder_model.h"

class SyncModel;

// One folder as the list shows it: its entries (FolderEntries, which decide
// every state and keep every name) and the model of its rows over them,
// filled a slice at a time from the main loop so that no folder, however
// long, holds the window up. The page keeps one per folder visited while the
// program runs, so going back to a folder costs no reading and no filling,
// and it keeps the place the user had scrolled to.
class FolderView : public sigc::trackable {
public:
    // `relative_dir` is relative to the sync folder; "" is its top.
    FolderView(SyncModel& model, const std::string& sync_dir, const std::string& relative_dir);
    ~FolderView();
    FolderView(const FolderView&) = delete;
    FolderView& operator=(const FolderView&) = delete;

    const std::string& relative_dir() const { return m_relative_dir; }
    FolderEntries& entries() { return *m_entries; }
    // The full path of the entry `name` of this folder.
    std::string full_path(const std::string& name) const;
    std::string relative_path(const std::string& name) const;
    // Every listed entry has its row.
    bool complete() const { return !m_entries->reading() && m_rows->waiting() == 0; }
    // The rows whose shown name holds `text` (without regard to case), for
    // the search; all rows for an empty text.
    Glib::RefPtr<Gtk::TreeModel> shown(const Glib::ustring& text);

    // Where the user had scrolled the folder to.
    double scrolled_to = 0.0;

private:
    void list_read_entries(std::size_t rows_at_once);
    bool list_more(std::size_t most, gint64 budget_us);

    std::string m_sync_dir;
    std::string m_relative_dir;
    std::unique_ptr<FolderEntries> m_entries;
    Glib::RefPtr<FolderModel> m_rows;
    sigc::connection m_listing;
    Glib::RefPtr<Gtk::TreeModelFilter> m_filter;
    Glib::ustring m_filter_text;
};

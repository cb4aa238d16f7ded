#pragma once

// The rows of the main window's file list as a user sees them: the list
// draws its rows with cell renderers and keeps no widget per row, so a test
// reads each row's name, state, icon and tooltip from the list itself.
#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

#include "core/entry_state.h"
#include "gui/gui_helpers.h"
#include "ui/entry_icons.h"
#include "ui/file_list_page.h"

namespace gui_helpers {

class ListRow {
public:
    ListRow(FileListPage& page, const Gtk::TreePath& path) : m_page(&page), m_path(path) {}

    Gtk::TreeRow row() const { return *m_page->list().get_model()->get_iter(m_path); }
    const Gtk::TreePath& path() const { return m_path; }
    std::string entry_name() const { return row()[FileList::columns().name]; }
    std::string get_full_path() const { return m_page->shown_view().full_path(entry_name()); }
    Glib::ustring get_name() const { return FileList::shown_name(row()); }
    EntryState state() const { return FileList::state_of(row()); }
    Glib::ustring get_status_text() const { return entry_state_text(state()); }
    bool is_folder() const { return row()[FileList::columns().is_folder]; }
    // The picture beside the name: the in-progress icon during a transfer.
    Glib::RefPtr<Gdk::Pixbuf> shown_icon() const
    {
        if (entry_state_in_progress(state()) && EntryIcons::in_progress())
            return EntryIcons::in_progress();
        return row()[FileList::columns().icon];
    }
    Glib::ustring tooltip() const { return FileList::why_not_synced(row()); }
    // Clicks the row's button as the pointer would, over the row.
    void click(FileList::Button button) const { m_page->list().click_button(m_path, button); }

private:
    FileListPage* m_page;
    Gtk::TreePath m_path;
};

inline FileListPage* file_list_page(Gtk::Widget& window) { return find_first<FileListPage>(window); }

// The rows shown, top to bottom.
inline std::vector<ListRow> list_rows(Gtk::Widget& window)
{
    std::vector<ListRow> rows;
    FileListPage* page = file_list_page(window);
    if (!page || !page->list().get_model())
        return rows;
    for (const auto& row : page->list().get_model()->children())
        rows.emplace_back(*page, page->list().get_model()->get_path(row));
    return rows;
}

// The row shown for the entry at `full_path`.
inline std::optional<ListRow> list_row(Gtk::Widget& window, const std::string& full_path)
{
    for (const ListRow& row : list_rows(window))
        if (row.get_full_path() == full_path)
            return row;
    return std::nullopt;
}

}  // namespace gui_helpers

#pragma once

#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/listbox.h>

#include <unordered_map>
#include <vector>

class FileRow;

// The rows of the sync folder, top to bottom, in list boxes of a few hundred
// rows each stacked in one column. A row added to a list box on screen costs
// that list box a look at every row it holds, so one list box of ten
// thousand rows filled while shown costs the square of its length; short
// list boxes keep each addition cheap. Each frame GTK also looks at every
// row of every list box on screen, so only the list boxes in view, and one
// either side, are put on screen. To the user it is one list: the rows
// alternate even and odd across it, and the arrow keys and scrolling go
// from one list box into the next.
class FileList : public Gtk::Box {
public:
    FileList();

    // Adds `row` at the end; the list keeps it.
    void append(FileRow& row);
    // Every row, top to bottom.
    const std::vector<FileRow*>& rows() const { return m_rows; }
    std::size_t size() const { return m_rows.size(); }
    // The row's place in the whole list, from 0; -1 for a row not in it.
    int position_of(const FileRow& row) const;
    // The scrolled window's vertical adjustment: the keyboard's cursor keeps
    // the row it moves to in view.
    void set_adjustment(const Glib::RefPtr<Gtk::Adjustment>& adjustment);

    // The cursor ran off the end of the list box `from`: it goes on in the
    // next one. False when there is none that way.
    bool move_cursor_on(GtkWidget* from, Gtk::DirectionType direction);

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    Gtk::ListBox& new_chunk();
    void show_chunks_in_view();

    std::vector<Gtk::ListBox*> m_chunks;
    std::vector<FileRow*> m_rows;
    std::unordered_map<const FileRow*, int> m_positions;
    Glib::RefPtr<Gtk::Adjustment> m_adjustment;
    sigc::connection m_scrolled;
};

#pragma once

#include <gdkmm/pixbuf.h>
#include <glibmm/object.h>
#include <gtkmm/treemodel.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/entry_state.h"

class EntryIcons;
class FolderEntries;

// The rows of one folder for the file list (FileList::columns()), read
// straight from its entries: FolderEntries keeps each name and state once,
// and the rows are the first rows() entries of its listing, in its order, so
// the model copies no name and keeps no map of rows. The rows come a slice at
// a time (show_more), each entry's state asked for as its row comes; an entry
// made on disk shows at its place at once if that place is among the rows,
// otherwise when its turn comes, and one that goes is gone from both. The
// icon of a row is looked up the first time it is drawn, and kept as a byte.
// The interface comes first: glibmm adds it to the new type only if it is
// constructed before the object is.
class FolderModel : public Gtk::TreeModel, public Glib::Object {
public:
    static Glib::RefPtr<FolderModel> create(FolderEntries& entries);
    ~FolderModel() override;

    std::size_t rows() const { return m_rows; }
    // Entries of the listing still without their row.
    std::size_t waiting() const;
    // Makes rows of the next `count` entries waiting; from the first call
    // on, an entry made after the last row is a row at once.
    void show_more(std::size_t count);
    // The entries go before the model does (a list may hold it a while).
    void forget_entries();

protected:
    explicit FolderModel(FolderEntries& entries);

    Gtk::TreeModelFlags get_flags_vfunc() const override;
    int get_n_columns_vfunc() const override;
    GType get_column_type_vfunc(int index) const override;
    bool iter_next_vfunc(const iterator& iter, iterator& iter_next) const override;
    bool get_iter_vfunc(const Path& path, iterator& iter) const override;
    bool iter_children_vfunc(const iterator& parent, iterator& iter) const override;
    bool iter_parent_vfunc(const iterator& child, iterator& iter) const override;
    bool iter_nth_child_vfunc(const iterator& parent, int n, iterator& iter) const override;
    bool iter_nth_root_child_vfunc(int n, iterator& iter) const override;
    bool iter_has_child_vfunc(const iterator& iter) const override;
    int iter_n_children_vfunc(const iterator& iter) const override;
    int iter_n_root_children_vfunc() const override;
    Path get_path_vfunc(const iterator& iter) const override;
    void get_value_vfunc(const iterator& iter, int column, Glib::ValueBase& value) const override;

private:
    bool row_at(std::size_t index, iterator& iter) const;
    // The row's index, or -1 when the iterator is not one of the rows now.
    long index_of(const iterator& iter) const;
    void announce(GtkTreeModel* model, std::size_t index, void (*signal)(GtkTreeModel*, GtkTreePath*, GtkTreeIter*));
    void on_entry_added(std::size_t index);
    void on_entry_removed(std::size_t index, const std::string& name);
    void on_entry_changed(const std::string& name, EntryState state);
    Glib::RefPtr<Gdk::Pixbuf> icon_of(std::size_t index) const;

    FolderEntries* m_entries;
    std::size_t m_rows = 0;
    bool m_showing = false;
    // Every row added or removed makes the iterators given out before it
    // stale; never 0, which GTK takes for no iterator at all.
    int m_stamp = 1;
    // Each row's icon, as 1 + its place in m_icon_set; 0 until first drawn.
    mutable std::vector<std::uint8_t> m_icon_of;
    mutable std::vector<Glib::RefPtr<Gdk::Pixbuf>> m_icon_set;
    std::unique_ptr<EntryIcons> m_icons;
    std::vector<sigc::connection> m_connections;
};

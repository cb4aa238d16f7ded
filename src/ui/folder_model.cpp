/*
 * Serves a folder's entries to a GTK list as a flat tree model without copying them: a row is an
 * index into the entries' listing, and its values are read from there when GTK asks. No row is
 * shown until show_more is first called; it uncovers the listing from the front in portions, and
 * m_rows counts the rows GTK has been told of. Changes within that part are passed on as row
 * signals. An iterator holds an index and a stamp, and the stamp changes when indexes shift, so
 * index_of can refuse older iterators.
 */
#include "ui/folder_model.h"

#include <giomm/file.h>
#include <giomm/fileinfo.h>

#include <algorithm>

#include "core/folder_entries.h"
#include "ui/entry_icons.h"
#include "ui/file_list.h"

namespace {

// For the icon; asked as each row is first drawn, so a long folder asks
// only for the rows someone looks at.
std::string content_type_of(const std::string& path)
{
    // The query is synchronous, so the caller waits on the file system for it.
    try {
        return Gio::File::create_for_path(path)
            ->query_info(G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, Gio::FILE_QUERY_INFO_NONE)
            ->get_attribute_string(G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
    } catch (const Glib::Error&) {
        // Gone since the folder was read: the generic icon will do.
        return {};
    }
}

// A folder's rows have a handful of distinct icons; past this many, an icon
// is looked up each time its row is drawn.
constexpr std::size_t kIconsKept = 255;

}  // namespace

Glib::RefPtr<FolderModel> FolderModel::create(FolderEntries& entries)
{
    // The RefPtr takes over the reference that new created, so none is added here.
    return Glib::RefPtr<FolderModel>(new FolderModel(entries));
}

FolderModel::FolderModel(FolderEntries& entries)
    : Glib::ObjectBase(typeid(FolderModel)), Gtk::TreeModel(), Glib::Object(), m_entries(&entries),
      m_icons(std::make_unique<EntryIcons>())
{
    // Kept so that forget_entries can cut them while the model lives on. The entries are held by
    // bare pointer: they must outlive the model, or forget_entries must come first.
    m_connections.push_back(entries.signal_entry_added().connect(sigc::mem_fun(*this, &FolderModel::on_entry_added)));
    m_connections.push_back(
        entries.signal_entry_removed().connect(sigc::mem_fun(*this, &FolderModel::on_entry_removed)));
    m_connections.push_back(
        entries.signal_entry_changed().connect(sigc::mem_fun(*this, &FolderModel::on_entry_changed)));
}

FolderModel::~FolderModel() { forget_entries(); }

void FolderModel::forget_entries()
{
    // The handlers use m_entries unchecked, so they are cut off before it is cleared. Afterwards
    // index_of refuses every iterator and waiting() is 0, so show_more adds nothing. A second call
    // does no harm.
    for (auto& connection : m_connections)
        connection.disconnect();
    m_connections.clear();
    m_entries = nullptr;
    m_rows = 0;
}

std::size_t FolderModel::waiting() const { return m_entries ? m_entries->listing().size() - m_rows : 0; }

// Handlers may query the model while the signal runs, so m_rows, m_icon_of and m_stamp must
// already be up to date when this is called.
void FolderModel::announce(GtkTreeModel* model, std::size_t index,
                           void (*signal)(GtkTreeModel*, GtkTreePath*, GtkTreeIter*))
{
    GtkTreeIter iter{};
    iter.stamp = m_stamp;
    iter.user_data = GSIZE_TO_POINTER(index);
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(index), -1);
    signal(model, path, &iter);
    gtk_tree_path_free(path);
}

// Each row is announced alone, as a list store announces an appended row:
// the list, and its accessible, hear of it once.
void FolderModel::show_more(std::size_t count)
{
    // Set even when nothing waits, so that the first entry added to an empty folder gets its row
    // at once.
    m_showing = true;
    // With 30 rows shown of 100, a count of 50 stops at 80 and a count of 500 at 100.
    const std::size_t until = m_rows + std::min(count, waiting());
    while (m_rows < until) {
        const std::size_t index = m_rows;
        m_entries->state_at(index);
        ++m_rows;
        m_icon_of.push_back(0);
        announce(Gtk::TreeModel::gobj(), index, gtk_tree_model_row_inserted);
    }
}

// The listing already holds the new entry, so waiting() counts it. With 5 of 5 shown, an entry
// added at index 5 makes it 1 and is shown; with 5 of 10 shown, one at index 7 makes it 6 and is
// held back.
void FolderModel::on_entry_added(std::size_t index)
{
    // Before the first rows, and past the last while others still wait,
    // the entry's row comes in its turn.
    if (!m_showing || (index >= m_rows && waiting() > 1))
        return;
    m_entries->state_at(index);
    ++m_rows;
    m_icon_of.insert(m_icon_of.begin() + static_cast<std::ptrdiff_t>(index), 0);
    // The rows behind the new one shift by one, so older iterators would name the wrong row;
    // show_more only appends and keeps the stamp. It wraps to 1 because 0 marks an invalid
    // iterator.
    m_stamp = m_stamp == G_MAXINT ? 1 : m_stamp + 1;
    announce(Gtk::TreeModel::gobj(), index, gtk_tree_model_row_inserted);
}

void FolderModel::on_entry_removed(std::size_t index, const std::string&)
{
    if (index >= m_rows)
        return;
    // GTK expects the row to be gone from the model by the time row_deleted is sent.
    --m_rows;
    m_icon_of.erase(m_icon_of.begin() + static_cast<std::ptrdiff_t>(index));
    m_stamp = m_stamp == G_MAXINT ? 1 : m_stamp + 1;
    GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<int>(index), -1);
    gtk_tree_model_row_deleted(Gtk::TreeModel::gobj(), path);
    gtk_tree_path_free(path);
}

void FolderModel::on_entry_changed(const std::string& name, EntryState)
{
    const auto index = m_entries->listing().find(name);
    // A row still waiting is unknown to GTK and must not be announced as changed.
    if (index && *index < m_rows)
        announce(Gtk::TreeModel::gobj(), *index, gtk_tree_model_row_changed);
}

Glib::RefPtr<Gdk::Pixbuf> FolderModel::icon_of(std::size_t index) const
{
    // Needs index < m_rows, as m_icon_of has one slot for each shown row.
    std::uint8_t& known = m_icon_of[index];
    if (known != 0)
        return m_icon_set[known - 1u];
    const EntryTable& listing = m_entries->listing();
    Glib::RefPtr<Gdk::Pixbuf> icon;
    try {
        icon = m_icons->icon_for(content_type_of(m_entries->full_path(std::string(listing.name(index)))),
                                 listing.is_folder(index));
    } catch (const Glib::Error& error) {
        // The theme has no icon at all: the row shows none.
        g_warning("No icon for the file list: %s", error.what().c_str());
        // The slot stays 0, so the lookup is tried again when the icon is next asked for.
        return {};
    }
    // Compared by pointer, not by pixels: equal pictures in separate pixbufs take two places.
    auto kept = std::find(m_icon_set.begin(), m_icon_set.end(), icon);
    if (kept == m_icon_set.end()) {
        if (m_icon_set.size() >= kIconsKept)
            return icon;
        kept = m_icon_set.insert(m_icon_set.end(), icon);
    }
    // Stored one above the position, since 0 means not known yet: the first icon is 1 and the
    // 255th is 255, the most a byte holds.
    known = static_cast<std::uint8_t>(kept - m_icon_set.begin() + 1);
    return icon;
}

// Iterators are not declared persistent, because a new stamp makes them stale.
Gtk::TreeModelFlags FolderModel::get_flags_vfunc() const { return Gtk::TREE_MODEL_LIST_ONLY; }

int FolderModel::get_n_columns_vfunc() const { return static_cast<int>(FileList::columns().size()); }

GType FolderModel::get_column_type_vfunc(int index) const
{
    if (index < 0 || index >= get_n_columns_vfunc())
        return G_TYPE_INVALID;
    return FileList::columns().types()[index];
}

bool FolderModel::row_at(std::size_t index, iterator& iter) const
{
    // Other methods pass m_rows to mean "no row", as it is always out of range.
    if (index >= m_rows) {
        iter.set_stamp(0);
        return false;
    }
    iter.set_stamp(m_stamp);
    iter.gobj()->user_data = GSIZE_TO_POINTER(index);
    return true;
}

long FolderModel::index_of(const iterator& iter) const
{
    if (!m_entries || iter.get_stamp() != m_stamp)
        return -1;
    const std::size_t index = GPOINTER_TO_SIZE(iter.gobj()->user_data);
    return index < m_rows ? static_cast<long>(index) : -1;
}

bool FolderModel::iter_next_vfunc(const iterator& iter, iterator& iter_next) const
{
    const long index = index_of(iter);
    // With 3 rows, the iterator at index 2 asks for 3 and gets false, which ends the walk.
    return row_at(index < 0 ? m_rows : static_cast<std::size_t>(index) + 1, iter_next);
}

bool FolderModel::get_iter_vfunc(const Path& path, iterator& iter) const
{
    if (path.size() != 1 || path[0] < 0)
        return row_at(m_rows, iter);
    return row_at(static_cast<std::size_t>(path[0]), iter);
}

// A list: no row has rows below it.
bool FolderModel::iter_children_vfunc(const iterator&, iterator& iter) const { return row_at(m_rows, iter); }

bool FolderModel::iter_parent_vfunc(const iterator&, iterator& iter) const { return row_at(m_rows, iter); }

bool FolderModel::iter_nth_child_vfunc(const iterator&, int, iterator& iter) const { return row_at(m_rows, iter); }

bool FolderModel::iter_nth_root_child_vfunc(int n, iterator& iter) const
{
    return row_at(n < 0 ? m_rows : static_cast<std::size_t>(n), iter);
}

bool FolderModel::iter_has_child_vfunc(const iterator&) const { return false; }

int FolderModel::iter_n_children_vfunc(const iterator&) const { return 0; }

int FolderModel::iter_n_root_children_vfunc() const { return static_cast<int>(m_rows); }

Gtk::TreeModel::Path FolderModel::get_path_vfunc(const iterator& iter) const
{
    Path path;
    const long index = index_of(iter);
    if (index >= 0)
        path.push_back(static_cast<int>(index));
    return path;
}

void FolderModel::get_value_vfunc(const iterator& iter, int column, Glib::ValueBase& value) const
{
    GValue* out = value.gobj();
    // Done before the row is looked up, so a stale iterator still yields an empty value of the
    // column's type.
    if (!G_IS_VALUE(out))
        g_value_init(out, get_column_type_vfunc(column));
    const long found = index_of(iter);
    if (found < 0)
        return;
    const auto index = static_cast<std::size_t>(found);
    const FileList::Columns& columns = FileList::columns();
    const EntryTable& listing = m_entries->listing();
    if (column == columns.icon.index()) {
        const auto icon = icon_of(index);
        // The value takes its own reference, so it outlasts the local RefPtr; null is allowed.
        g_value_set_object(out, icon ? icon->gobj() : nullptr);
    } else if (column == columns.name.index()) {
        g_value_set_string(out, listing.c_name(index));
    } else if (column == columns.display_name.index()) {
        g_value_set_string(out, listing.display_name(index));
    } else if (column == columns.state.index()) {
        g_value_set_int(out, static_cast<int>(m_entries->state_at(index)));
    } else if (column == columns.is_folder.index()) {
        g_value_set_boolean(out, listing.is_folder(index));
    }
}

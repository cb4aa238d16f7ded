#include "ui/folder_view.h"

#include <giomm/file.h>
#include <giomm/fileinfo.h>
#include <glibmm/miscutils.h>

#include <glib.h>

#include "core/sync_model.h"
#include "ui/entry_icons.h"
#include "ui/file_list.h"

namespace {

// Entries read while the folder is opened; a longer folder is read on in
// the background.
constexpr std::size_t kEntriesReadAtOnce = 2000;
// Rows made at once: more than a tall screen shows.
constexpr std::size_t kRowsListedAtOnce = 100;
// The time each later slice of rows may take; the frames come between.
constexpr gint64 kListingSliceUs = 8000;

// For the icon; asked as each row is made, so reading a long folder asks
// only what the order of the list needs.
std::string content_type_of(const std::string& path)
{
    try {
        return Gio::File::create_for_path(path)
            ->query_info(G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, Gio::FILE_QUERY_INFO_NONE)
            ->get_attribute_string(G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
    } catch (const Glib::Error&) {
        // Gone since the folder was read: the generic icon will do.
        return {};
    }
}

// The one place that asks the model for a folder's entries.
std::unique_ptr<FolderEntries> entries_of(SyncModel& model, const std::string& sync_dir,
                                          const std::string& relative_dir)
{
    (void)sync_dir;
    return model.list_folder(relative_dir);
}

}  // namespace

FolderView::FolderView(SyncModel& model, const std::string& sync_dir, const std::string& relative_dir)
    : m_model(model), m_sync_dir(sync_dir), m_relative_dir(relative_dir), m_store(FileList::make_store())
{
    m_entries = entries_of(model, sync_dir, relative_dir);
    m_entries->signal_entry_changed().connect(sigc::mem_fun(*this, &FolderView::on_entry_changed));
    // A folder read in the background is long: all its rows come in slices.
    m_entries->signal_listed().connect([this] { list_read_entries(0); });
    // Entries that come and go on disk while the folder is listed.
    m_entries->signal_entry_added().connect(sigc::mem_fun(*this, &FolderView::on_entry_added));
    m_entries->signal_entry_removed().connect(sigc::mem_fun(*this, &FolderView::on_entry_removed));
    if (m_entries->read(kEntriesReadAtOnce))
        list_read_entries(kRowsListedAtOnce);
}

// In list order: folders first, then by name byte for byte.
void FolderView::on_entry_added(const FolderEntry& entry)
{
    if (!m_icons)
        m_icons = std::make_unique<EntryIcons>();
    const FileList::Columns& columns = FileList::columns();
    int position = 0;
    for (const auto& row : m_store->children()) {
        const bool folder = row[columns.is_folder];
        const std::string name = row[columns.name];
        if (folder != entry.is_folder ? entry.is_folder : entry.name < name)
            break;
        ++position;
    }
    insert_row(position, entry);
    if (complete())
        m_icons.reset();
}

void FolderView::on_entry_removed(const std::string& name)
{
    const Gtk::TreeIter row = row_of(name);
    if (!row)
        return;
    m_rows.erase(name);
    m_store->erase(row);
}

FolderView::~FolderView() { m_listing.disconnect(); }

std::string FolderView::full_path(const std::string& name) const
{
    return Glib::build_filename(m_sync_dir, relative_path(name));
}

std::string FolderView::relative_path(const std::string& name) const
{
    return m_relative_dir.empty() ? name : Glib::build_filename(m_relative_dir, name);
}

void FolderView::list_read_entries(std::size_t rows_at_once)
{
    if (!m_entries->error().empty()) {
        if (m_relative_dir.empty())
            g_warning("Could not read the sync folder: %s", m_entries->error().c_str());
        else
            g_warning("Could not read the folder %s: %s", m_relative_dir.c_str(), m_entries->error().c_str());
        return;
    }
    m_entries_to_list = m_entries->take_listing();
    m_next_to_list = 0;
    m_icons = std::make_unique<EntryIcons>();
    if (!list_more(rows_at_once, G_MAXINT64))
        return;
    // Below the redrawing's priority: the window draws between slices.
    m_listing = Glib::signal_idle().connect([this] { return list_more(SIZE_MAX, kListingSliceUs); });
}

// Makes rows for the next entries, at most `most` of them and for about
// `budget_us`; true while entries are left without a row.
bool FolderView::list_more(std::size_t most, gint64 budget_us)
{
    const gint64 until = budget_us == G_MAXINT64 ? G_MAXINT64 : g_get_monotonic_time() + budget_us;
    try {
        for (std::size_t made = 0; made < most && m_next_to_list < m_entries_to_list.size(); ++made) {
            make_row(m_entries_to_list[m_next_to_list]);
            ++m_next_to_list;
            if (made % 16 == 15 && g_get_monotonic_time() >= until)
                break;
        }
    } catch (const Glib::Error& error) {
        // The theme has no icon at all: the list ends here.
        g_warning("No icon for the file list: %s", error.what().c_str());
        m_next_to_list = m_entries_to_list.size();
    }
    if (!complete())
        return true;
    on_listing_complete();
    return false;
}

void FolderView::make_row(const FolderEntry& entry) { insert_row(-1, entry); }

// With all its values at once: the list (and its accessible) hear of the row
// once, as it is inserted, rather than of each value set.
void FolderView::insert_row(int position, const FolderEntry& entry)
{
    const FileList::Columns& columns = FileList::columns();
    const auto icon = m_icons->icon_for(content_type_of(full_path(entry.name)), entry.is_folder);
    const char* display = entry.display_name != entry.name ? entry.display_name.c_str() : nullptr;
    GtkTreeIter row;
    gtk_list_store_insert_with_values(m_store->gobj(), &row, position, columns.icon.index(), icon->gobj(),
                                      columns.name.index(), entry.name.c_str(), columns.display_name.index(),
                                      display, columns.state.index(), static_cast<int>(m_entries->state_of(entry.name)),
                                      columns.is_folder.index(), gboolean(entry.is_folder), -1);
    m_rows.emplace(entry.name, row);
}

Gtk::TreeIter FolderView::row_of(const std::string& name)
{
    const auto made = m_rows.find(name);
    if (made == m_rows.end())
        return {};
    return Gtk::TreeIter(GTK_TREE_MODEL(m_store->gobj()), &made->second);
}

// The entries decide; the row, if it is made already, shows.
void FolderView::on_entry_changed(const std::string& name, EntryState state)
{
    const Gtk::TreeIter row = row_of(name);
    if (!row || FileList::state_of(*row) == state)
        return;
    (*row)[FileList::columns().state] = static_cast<int>(state);
}

void FolderView::on_listing_complete()
{
    m_listing.disconnect();
    m_icons.reset();
    g_debug("Listed %zu entries", static_cast<std::size_t>(m_store->children().size()));
    m_entries_to_list.clear();
    m_entries_to_list.shrink_to_fit();
    m_next_to_list = 0;
}

Glib::RefPtr<Gtk::TreeModel> FolderView::shown(const Glib::ustring& text)
{
    if (text.empty()) {
        m_filter.reset();
        m_filter_text.clear();
        return m_store;
    }
    m_filter_text = text.casefold();
    if (!m_filter) {
        m_filter = Gtk::TreeModelFilter::create(m_store);
        m_filter->set_visible_func([this](const Gtk::TreeModel::const_iterator& row) {
            return FileList::shown_name(*row).casefold().find(m_filter_text) != Glib::ustring::npos;
        });
    } else {
        m_filter->refilter();
    }
    return m_filter;
}

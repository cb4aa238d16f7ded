#include "ui/folder_view.h"

#include <glibmm/miscutils.h>

#include <glib.h>

#include "core/sync_model.h"
#include "ui/file_list.h"

namespace {

// Entries read while the folder is opened; a longer folder is read on in
// the background.
constexpr std::size_t kEntriesReadAtOnce = 2000;
// Rows made at once: more than a tall screen shows.
constexpr std::size_t kRowsListedAtOnce = 100;
// The time each later slice of rows may take; the frames come between.
constexpr gint64 kListingSliceUs = 8000;
// Rows made between looks at the clock.
constexpr std::size_t kRowsBetweenLooks = 16;

}  // namespace

FolderView::FolderView(SyncModel& model, const std::string& sync_dir, const std::string& relative_dir)
    : m_sync_dir(sync_dir), m_relative_dir(relative_dir), m_entries(model.list_folder(relative_dir)),
      m_rows(FolderModel::create(*m_entries))
{
    // A folder read in the background is long: all its rows come in slices.
    m_entries->signal_listed().connect([this] { list_read_entries(0); });
    if (m_entries->read(kEntriesReadAtOnce))
        list_read_entries(kRowsListedAtOnce);
}

FolderView::~FolderView()
{
    m_listing.disconnect();
    // A list or a filter may hold the rows a little longer than the entries live.
    m_rows->forget_entries();
}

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
    for (std::size_t made = 0; made < most && m_rows->waiting() > 0; made += kRowsBetweenLooks) {
        m_rows->show_more(std::min(kRowsBetweenLooks, most - made));
        if (g_get_monotonic_time() >= until)
            break;
    }
    // An empty folder shows its (no) rows as well.
    m_rows->show_more(0);
    if (m_rows->waiting() > 0)
        return true;
    m_listing.disconnect();
    g_debug("Listed %zu entries", m_rows->rows());
    return false;
}

Glib::RefPtr<Gtk::TreeModel> FolderView::shown(const Glib::ustring& text)
{
    if (text.empty()) {
        m_filter.reset();
        m_filter_text.clear();
        return m_rows;
    }
    m_filter_text = text.casefold();
    if (!m_filter) {
        m_filter = Gtk::TreeModelFilter::create(m_rows);
        m_filter->set_visible_func([this](const Gtk::TreeModel::const_iterator& row) {
            return FileList::shown_name(*row).casefold().find(m_filter_text) != Glib::ustring::npos;
        });
    } else {
        m_filter->refilter();
    }
    return m_filter;
}

#include "ui/file_list_page.h"

#include <giomm/file.h>
#include <giomm/fileinfo.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "core/sync_model.h"
#include "ui/entry_icons.h"
#include "ui/file_row.h"

namespace {

// Rows whose new status one layout of the window takes in; each costs it
// about a tenth of a millisecond.
constexpr int kRowUpdatesPerFrame = 100;
// Entries read while the window is built; a longer folder is read on in
// the background.
constexpr std::size_t kEntriesReadAtOnce = 2000;
// Rows made while the window is built: more than a tall screen shows.
constexpr std::size_t kRowsListedAtOnce = 100;
// The time each later slice of rows may take to make; showing them costs the
// frame about as much again.
constexpr gint64 kListingSliceUs = 4000;

void log_line(const std::string& text) { std::cout << (text + "\n") << std::flush; }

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

}  // namespace

// The folder is the one the settings name: the model lists below it.
FileListPage::FileListPage(SyncModel& model, const std::string&) : m_model(model)
{
    m_scrolled_window.add(m_file_list);
    m_file_list.set_adjustment(m_scrolled_window.get_vadjustment());
    m_scrolled_window.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    add(m_scrolled_window);

    m_entries = m_model.list_folder("");
    m_entries->signal_entry_changed().connect(sigc::mem_fun(*this, &FileListPage::on_entry_changed));
    // A folder read in the background is long: all its rows come in slices.
    m_entries->signal_listed().connect([this] { list_read_entries(0); });
    if (m_entries->read(kEntriesReadAtOnce))
        list_read_entries(kRowsListedAtOnce);

    // Rows still to be made follow the page on and off screen.
    m_listing_follows.push_back(signal_map().connect([this] { continue_listing(); }));
    m_listing_follows.push_back(signal_unmap().connect([this] {
        stop_listing_ticks();
        continue_listing();
    }));
}

FileListPage::~FileListPage()
{
    if (m_waiting_rows_tick != 0)
        remove_tick_callback(m_waiting_rows_tick);
    stop_listing_ticks();
    m_listing_idle.disconnect();
    // The page is unmapped as it goes, after the entries.
    for (auto& connection : m_listing_follows)
        connection.disconnect();
    m_frame_laid_out.disconnect();
}

// Makes the first `rows_at_once` rows at once, and the others in slices.
void FileListPage::list_read_entries(std::size_t rows_at_once)
{
    if (!m_entries->error().empty()) {
        std::cerr << "Error populating tree view: " << m_entries->error() << std::endl;
        return;
    }
    m_entries_to_list = m_entries->take_listing();
    m_next_to_list = 0;
    m_icons = std::make_unique<EntryIcons>();
    if (list_more_entries(rows_at_once, G_MAXINT64))
        continue_listing();
}

// Makes rows for the next entries, at most `most` of them and for about
// `budget_us`; true while entries are left without a row.
bool FileListPage::list_more_entries(std::size_t most, gint64 budget_us)
{
    const gint64 until = budget_us == G_MAXINT64 ? G_MAXINT64 : g_get_monotonic_time() + budget_us;
    try {
        for (std::size_t made = 0; made < most && m_next_to_list < m_entries_to_list.size(); ++made) {
            make_row(m_entries_to_list[m_next_to_list]);
            ++m_next_to_list;
            if (made % 8 == 7 && g_get_monotonic_time() >= until)
                break;
        }
    } catch (const Glib::Error& error) {
        // The theme has no icon at all: the list ends here.
        std::cerr << "Error populating tree view: " << error.what() << std::endl;
        m_next_to_list = m_entries_to_list.size();
    }
    if (!complete())
        return true;
    on_listing_complete();
    return false;
}

void FileListPage::make_row(const FolderEntry& entry)
{
    const std::string full_path = m_entries->full_path(entry.name);
    auto icon = m_icons->icon_for(content_type_of(full_path), entry.is_folder);
    auto row = Gtk::make_managed<FileRow>(icon, entry.display_name, m_entries->state_of(entry.name), full_path);
    Intents& intents = m_model.intents();
    row->signal_open_location.connect([&intents](const std::string& path) { intents.activate(Intents::show_entry, path); });
    row->signal_force_sync.connect([&intents](const std::string& path) { intents.activate(Intents::sync_entry, path); });
    row->signal_toggle_sync.connect([&intents](const std::string& path, bool enable) {
        intents.activate(enable ? Intents::include : Intents::exclude, path);
    });
    row->show();
    m_file_list.append(*row);
    m_rows[entry.name] = row;
}

// The entries decide; the row, if it is made already, shows.
void FileListPage::on_entry_changed(const std::string& name, EntryState state)
{
    const auto made = m_rows.find(name);
    if (made == m_rows.end())
        return;
    FileRow* row = made->second;
    const EntryState* waiting = waiting_status(row);
    if (waiting ? *waiting != state : !row->shows_state(state))
        update_row_status(row, state);
}

void FileListPage::continue_listing()
{
    // While the folder is still read, its entries start the rows when they come.
    if (m_entries->reading() || complete())
        return;
    if (get_mapped()) {
        m_listing_idle.disconnect();
        if (m_listing_tick == 0)
            m_listing_tick = add_tick_callback(sigc::mem_fun(*this, &FileListPage::on_listing_tick));
    } else if (!m_listing_idle.connected()) {
        m_listing_idle = Glib::signal_idle().connect(sigc::mem_fun(*this, &FileListPage::on_listing_idle));
    }
}

// Off screen nothing is laid out, so slices follow each other as fast as
// the main loop is idle.
bool FileListPage::on_listing_idle()
{
    if (get_mapped()) {
        // From the next frame on, one slice per frame.
        m_listing_idle.disconnect();
        continue_listing();
        return false;
    }
    return list_more_entries(SIZE_MAX, kListingSliceUs);
}

// Before the frame's layout, which then takes in the slice's rows.
bool FileListPage::on_listing_tick(const Glib::RefPtr<Gdk::FrameClock>&)
{
    if (list_more_entries(SIZE_MAX, kListingSliceUs))
        return true;
    m_listing_tick = 0;
    return false;
}

// A page taken off screen gets no more frames.
void FileListPage::stop_listing_ticks()
{
    if (m_listing_tick != 0)
        remove_tick_callback(m_listing_tick);
    m_listing_tick = 0;
}

void FileListPage::on_listing_complete()
{
    m_listing_idle.disconnect();
    m_icons.reset();
    log_line("DEBUG: Listed " + std::to_string(m_file_list.size()) + " entries");
    m_entries_to_list.clear();
    m_entries_to_list.shrink_to_fit();
    m_next_to_list = 0;
}

// The status `row` waits to show, or null when it waits for none.
const EntryState* FileListPage::waiting_status(FileRow* row) const
{
    if (m_waiting_row_statuses.empty())
        return nullptr;
    const auto waiting = m_waiting_row_statuses.find(m_file_list.position_of(*row));
    if (waiting == m_waiting_row_statuses.end() || waiting->second.row != row)
        return nullptr;
    return &waiting->second.status;
}

// Every status change of a row goes through here, so that one waiting for a
// frame is replaced by a later one, never shown after it.
void FileListPage::update_row_status(FileRow* row, EntryState status)
{
    const int position = m_file_list.position_of(*row);
    const auto waiting = m_waiting_row_statuses.find(position);
    if (waiting != m_waiting_row_statuses.end() && waiting->second.row == row) {
        if (row->shows_state(status))
            m_waiting_row_statuses.erase(waiting);
        else
            waiting->second.status = status;
        return;
    }
    if (take_row_update_share()) {
        row->set_state(status);
        return;
    }
    m_waiting_row_statuses[position] = WaitingStatus{row, status};
    if (m_waiting_rows_tick == 0)
        m_waiting_rows_tick = add_tick_callback(sigc::mem_fun(*this, &FileListPage::show_waiting_row_statuses));
}

// A page that is not on screen lays nothing out, so it takes every change
// at once; on screen, each layout takes its share.
bool FileListPage::take_row_update_share()
{
    GdkFrameClock* clock = get_mapped() ? gtk_widget_get_frame_clock(GTK_WIDGET(gobj())) : nullptr;
    if (!clock)
        return true;
    count_layouts_of(clock);
    if (m_rows_awaiting_layout >= kRowUpdatesPerFrame)
        return false;
    ++m_rows_awaiting_layout;
    return true;
}

void FileListPage::count_layouts_of(GdkFrameClock* clock)
{
    if (m_frame_clock && m_frame_clock->gobj() == clock)
        return;
    m_frame_laid_out.disconnect();
    m_frame_clock = Glib::wrap(clock, true);
    m_rows_awaiting_layout = 0;
    // After the window's own handlers: rows changed later go to the next layout.
    m_frame_laid_out = m_frame_clock->signal_layout().connect(
        [this] {
            m_rows_awaiting_layout = 0;
            m_ticks_without_layout = 0;
        },
        true);
}

// Runs at the start of a frame, before its layout, while rows wait.
bool FileListPage::show_waiting_row_statuses(const Glib::RefPtr<Gdk::FrameClock>&)
{
    // Every status change asks for a layout; should one not come, the rows
    // already counted must not hold back the others for ever.
    if (++m_ticks_without_layout > 1)
        m_rows_awaiting_layout = 0;
    while (!m_waiting_row_statuses.empty() && take_row_update_share()) {
        auto first = m_waiting_row_statuses.begin();
        first->second.row->set_state(first->second.status);
        m_waiting_row_statuses.erase(first);
    }
    if (!m_waiting_row_statuses.empty())
        return true;
    m_waiting_rows_tick = 0;
    return false;
}

#include "ui/nimbrel.h"

#include <giomm/file.h>
#include <giomm/fileenumerator.h>
#include <giomm/contenttype.h>
#include <giomm/fileinfo.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <gtkmm/icontheme.h>

#include <algorithm>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/status_report.h"
#include "core/sync_model.h"
#include "ui/file_row.h"

namespace {

constexpr int kIconSize = 22;
// Rows whose new status one layout of the window takes in; each costs it
// about a tenth of a millisecond.
constexpr int kRowUpdatesPerFrame = 100;

void log_line(const std::string& text) { std::cout << (text + "\n") << std::flush; }

bool exists_on_disk(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Icons by content type: a folder of thousands of entries has a handful of
// distinct types, and each is looked up and loaded once for the listing.
class IconLoader {
public:
    IconLoader() : m_theme(Gtk::IconTheme::get_default()) {}

    Glib::RefPtr<Gdk::Pixbuf> icon_for(const Glib::RefPtr<Gio::FileInfo>& info, bool is_folder)
    {
        const std::string type = info->get_attribute_string(G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
        auto known = m_by_type.find(type);
        if (known != m_by_type.end())
            return known->second;
        Glib::RefPtr<Gdk::Pixbuf> icon = own_icon(type);
        if (!icon) {
            // An error here ends the listing (the caller reports it).
            icon = m_theme->load_icon(is_folder ? "folder" : "text-x-generic", kIconSize,
                                      Gtk::ICON_LOOKUP_USE_BUILTIN);
        }
        m_by_type.emplace(type, icon);
        return icon;
    }

private:
    Glib::RefPtr<Gdk::Pixbuf> own_icon(const std::string& type)
    {
        if (type.empty())
            return {};
        try {
            Glib::RefPtr<Gio::Icon> gicon = Gio::content_type_get_icon(type);
            Gtk::IconInfo icon_info = gicon ? m_theme->lookup_icon(gicon, kIconSize, Gtk::ICON_LOOKUP_USE_BUILTIN)
                                            : Gtk::IconInfo();
            return icon_info ? icon_info.load_icon() : Glib::RefPtr<Gdk::Pixbuf>();
        } catch (const Glib::Error&) {
            // The theme cannot draw this type's icon; the generic one will do.
            return {};
        }
    }

    Glib::RefPtr<Gtk::IconTheme> m_theme;
    std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> m_by_type;
};

// Only what the list shows: a query for every attribute reads each entry's
// owner, times, access rights and more, thousands of times over.
constexpr char kListedAttributes[] = G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE
    "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME;

}  // namespace

void Nimbrel::load_sync_status_cache() { m_model.statuses().load(); }

EntryState Nimbrel::get_file_sync_status(const std::string& name)
{
    const SyncSupervisor& supervisor = m_model.supervisor();
    return m_model.statuses().state_of(name, supervisor.active_transfers(),
                                       exists_on_disk(Glib::build_filename(m_sync_dir, name)), supervisor.running());
}

void Nimbrel::populate_file_list(const std::string& path)
{
    try {
        auto directory = Gio::File::create_for_path(path);
        auto enumerator = directory->enumerate_children(kListedAttributes, Gio::FILE_QUERY_INFO_NONE);
        std::vector<Glib::RefPtr<Gio::FileInfo>> folders;
        std::vector<Glib::RefPtr<Gio::FileInfo>> files;
        while (auto info = enumerator->next_file())
            (info->get_file_type() == Gio::FILE_TYPE_DIRECTORY ? folders : files).push_back(info);
        auto by_name = [](const Glib::RefPtr<Gio::FileInfo>& a, const Glib::RefPtr<Gio::FileInfo>& b) {
            return a->get_name() < b->get_name();
        };
        std::sort(folders.begin(), folders.end(), by_name);
        std::sort(files.begin(), files.end(), by_name);

        IconLoader icons;
        auto add_row = [&](const Glib::RefPtr<Gio::FileInfo>& info, bool is_folder) {
            std::string name = info->get_name();
            auto icon = icons.icon_for(info, is_folder);
            auto row = Gtk::make_managed<FileRow>(icon, info->get_display_name(), get_file_sync_status(name),
                                                  Glib::build_filename(path, name));
            row->signal_open_location.connect(sigc::mem_fun(*this, &Nimbrel::on_open_location_clicked));
            row->signal_force_sync.connect(sigc::mem_fun(*this, &Nimbrel::force_sync_file));
            row->signal_toggle_sync.connect(sigc::mem_fun(*this, &Nimbrel::on_file_sync_toggle_clicked));
            row->show();
            m_list_box.append(*row);
            m_rows_by_name[name].rows.push_back(row);
        };
        for (const auto& info : folders)
            add_row(info, true);
        for (const auto& info : files)
            add_row(info, false);
        // Indexed as they were made: the first line the client prints then
        // finds the index in place instead of walking a long list for it.
        m_rows_indexed = true;
        style_list_box_rows();
        log_line("DEBUG: Listed " + std::to_string(folders.size() + files.size()) + " entries");
    } catch (const Glib::Error& error) {
        std::cerr << "Error populating tree view: " << error.what() << std::endl;
    }
}

void Nimbrel::style_list_box_rows()
{
    int position = 0;
    for (Gtk::Widget* child : m_list_box.get_children()) {
        auto style = child->get_style_context();
        style->remove_class("even");
        style->remove_class("odd");
        style->add_class(position % 2 == 0 ? "even" : "odd");
        ++position;
    }
}

void Nimbrel::refresh_sync_status() { m_model.statuses().refresh(); }

// The reports answer what the client knew when they were asked: a row the
// live output changed since keeps its newer state, unless the configuration
// excludes it (the live output never speaks of excluded entries).
void Nimbrel::apply_cached_statuses(unsigned asked)
{
    index_file_rows();
    for (Gtk::Widget* child : m_list_box.get_children()) {
        auto row = dynamic_cast<FileRow*>(child);
        if (!row)
            continue;
        const std::string& full_path = row->get_full_path();
        const bool forced = m_model.entry_sync().asked(full_path);
        EntryState status = forced ? EntryState::Syncing : get_file_sync_status(relative_to_sync_dir(full_path));
        if (!forced && status != EntryState::Skipped && changed_live_since(full_path, asked))
            continue;
        if (row_status(row) != status)
            update_row_status(row, status);
    }
    log_line("DEBUG: Async file status update complete.");
}

bool Nimbrel::changed_live_since(const std::string& full_path, unsigned asked)
{
    const auto named = m_rows_by_name.find(status_report::last_component(full_path));
    return named != m_rows_by_name.end() && named->second.live_at_report >= asked;
}

FileRow* Nimbrel::find_row(const std::string& full_path)
{
    for (Gtk::Widget* child : m_list_box.get_children()) {
        auto row = dynamic_cast<FileRow*>(child);
        if (row && row->get_full_path() == full_path)
            return row;
    }
    return nullptr;
}

// The status `row` waits to show, or null when it waits for none.
const EntryState* Nimbrel::waiting_status(FileRow* row) const
{
    if (m_waiting_row_statuses.empty())
        return nullptr;
    const auto waiting = m_waiting_row_statuses.find(row->get_index());
    if (waiting == m_waiting_row_statuses.end() || waiting->second.row != row)
        return nullptr;
    return &waiting->second.status;
}

// The status a row shows, or the one it is waiting to show.
EntryState Nimbrel::row_status(FileRow* row) const
{
    const EntryState* waiting = waiting_status(row);
    return waiting ? *waiting : row->state();
}

// Whether `row` shows, or is waiting to show, `status` with the icon it calls for.
bool Nimbrel::row_shows(FileRow* row, EntryState status) const
{
    const EntryState* waiting = waiting_status(row);
    return waiting ? *waiting == status : row->shows_state(status);
}

// Every status change of a row goes through here, so that one waiting for a
// frame is replaced by a later one, never shown after it.
void Nimbrel::update_row_status(FileRow* row, EntryState status)
{
    const int position = row->get_index();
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
        m_waiting_rows_tick = add_tick_callback(sigc::mem_fun(*this, &Nimbrel::show_waiting_row_statuses));
}

// A window that is not on screen lays nothing out, so it takes every change
// at once; on screen, each layout takes its share.
bool Nimbrel::take_row_update_share()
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

void Nimbrel::count_layouts_of(GdkFrameClock* clock)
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
bool Nimbrel::show_waiting_row_statuses(const Glib::RefPtr<Gdk::FrameClock>&)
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

std::string Nimbrel::relative_to_sync_dir(const std::string& path) const
{
    return status_report::relative_to_sync_dir(path, m_sync_dir);
}

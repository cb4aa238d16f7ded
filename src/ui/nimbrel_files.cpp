#include "ui/nimbrel.h"

#include <giomm/file.h>
#include <giomm/fileenumerator.h>
#include <giomm/fileinfo.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <gtkmm/icontheme.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/run_command.h"
#include "core/status_report.h"
#include "ui/application.h"
#include "ui/file_row.h"

namespace {

// The client's two reports, shared by every window. A load parses into a map
// of its own and installs it under the lock, so a lookup never sees a
// half-written map; the client runs themselves happen outside the lock.
std::mutex status_cache_mutex;
std::map<std::string, std::string> status_cache;
bool status_cache_loaded = false;
// Raised by every reset: a load that began before the latest reset read the
// client's reports too early and must not install them.
unsigned long status_cache_generation = 0;

constexpr int kIconSize = 22;
// Rows whose new status one layout of the window takes in; each costs it
// about a tenth of a millisecond.
constexpr int kRowUpdatesPerFrame = 100;
constexpr int kReportAttempts = 3;
constexpr auto kReportRetryDelay = std::chrono::milliseconds(500);

// One-off client runs use a shorter list than the continuous sync: never a
// client in the working directory.
std::string get_onedrive_path_local()
{
    static const char* const candidates[] = {"/usr/bin/onedrive-cli", "/usr/local/bin/onedrive-cli",
                                             "/usr/bin/onedrive", "/usr/local/bin/onedrive"};
    for (const char* candidate : candidates) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return "onedrive-cli";
}

void log_line(const std::string& text)
{
    // One write per line: workers and the main loop log at the same time.
    std::cout << (text + "\n") << std::flush;
}

std::string run_client_once(const std::vector<std::string>& arguments)
{
    return run_command(get_onedrive_path_local(), arguments).output;
}

// A report run can be killed by a sync start, which clears every process
// named like the client; such a run is asked again rather than read as "the
// client knows nothing".
std::string run_client_report(const char* option)
{
    CommandResult result;
    for (int attempt = 1; attempt <= kReportAttempts; ++attempt) {
        result = run_command(get_onedrive_path_local(), {option});
        if (!result.started || result.exit_status != -1)
            break;
        std::this_thread::sleep_for(kReportRetryDelay);
    }
    return result.output;
}

void install_status_cache(std::map<std::string, std::string> loaded, unsigned long generation)
{
    std::lock_guard<std::mutex> lock(status_cache_mutex);
    if (generation != status_cache_generation)
        return;
    status_cache = std::move(loaded);
    status_cache_loaded = true;
}

// Runs on a worker thread: it touches no window.
void load_status_cache_from_client()
{
    unsigned long generation;
    {
        std::lock_guard<std::mutex> lock(status_cache_mutex);
        if (status_cache_loaded)
            return;
        generation = status_cache_generation;
    }
    log_line("DEBUG: Loading sync status cache...");
    std::map<std::string, std::string> loaded;

    std::string status_output = run_client_report(status_report::kDisplaySyncStatus);
    if (status_output.empty()) {
        log_line("DEBUG: No sync status output from OneDrive CLI");
        install_status_cache({}, generation);
        return;
    }
    std::string shown = status_output;
    if (shown.back() == '\n')
        shown.pop_back();
    log_line("DEBUG: OneDrive CLI sync status output:\n" + shown);
    for (auto& [path, state] : status_report::parse_sync_status_report(status_output)) {
        log_line("DEBUG: Cached status - " + path + ": " + state);
        loaded[path] = state;
    }

    std::string config_output = run_client_report(status_report::kDisplayConfig);
    for (auto& directory : status_report::parse_skipped_directories(config_output)) {
        log_line("DEBUG: Found skipped directory: " + directory);
        loaded[directory] = status_report::kSkipped;
    }
    log_line("DEBUG: Loaded " + std::to_string(loaded.size()) + " items into sync status cache");
    install_status_cache(std::move(loaded), generation);
}

bool exists_on_disk(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Icons by the string form of the entry's own icon: a folder of thousands of
// entries has a handful of distinct icons, and loading each once keeps the
// window's construction fast.
class IconLoader {
public:
    IconLoader() : m_theme(Gtk::IconTheme::get_default()) {}

    Glib::RefPtr<Gdk::Pixbuf> icon_for(const Glib::RefPtr<Gio::FileInfo>& info, bool is_folder)
    {
        Glib::RefPtr<Gdk::Pixbuf> icon = own_icon(info);
        if (icon)
            return icon;
        // An error here ends the listing (the caller reports it).
        const char* fallback = is_folder ? "folder" : "text-x-generic";
        auto& cached = m_fallbacks[fallback];
        if (!cached)
            cached = m_theme->load_icon(fallback, kIconSize, Gtk::ICON_LOOKUP_USE_BUILTIN);
        return cached;
    }

private:
    Glib::RefPtr<Gdk::Pixbuf> own_icon(const Glib::RefPtr<Gio::FileInfo>& info)
    {
        try {
            Glib::RefPtr<Gio::Icon> gicon = info->get_icon();
            if (!gicon)
                return {};
            std::string key = gicon->to_string();
            auto known = m_own.find(key);
            if (known != m_own.end())
                return known->second;
            Glib::RefPtr<Gdk::Pixbuf> icon;
            Gtk::IconInfo icon_info = m_theme->lookup_icon(gicon, kIconSize, Gtk::ICON_LOOKUP_USE_BUILTIN);
            if (icon_info)
                icon = icon_info.load_icon();
            m_own.emplace(key, icon);
            return icon;
        } catch (const Glib::Error&) {
            // The theme cannot draw this entry's icon; the generic one will do.
            return {};
        }
    }

    Glib::RefPtr<Gtk::IconTheme> m_theme;
    std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> m_own;
    std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> m_fallbacks;
};

}  // namespace

std::string Nimbrel::execute_onedrive_command(const std::vector<std::string>& arguments)
{
    return run_client_once(arguments);
}

void Nimbrel::load_sync_status_cache() { load_status_cache_from_client(); }

std::string Nimbrel::get_file_sync_status(const std::string& name)
{
    status_report::LookupInput input;
    input.name = name;
    input.active_transfers = &m_active_transfers;
    input.exists_on_disk = exists_on_disk(Glib::build_filename(m_sync_dir, name));
    input.sync_running = m_app && m_app->is_sync_running();
    std::lock_guard<std::mutex> lock(status_cache_mutex);
    input.cache_loaded = status_cache_loaded;
    input.cache = &status_cache;
    return status_report::lookup_entry_status(input);
}

void Nimbrel::populate_file_list(const std::string& path)
{
    try {
        auto directory = Gio::File::create_for_path(path);
        auto enumerator = directory->enumerate_children("*", Gio::FILE_QUERY_INFO_NONE);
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

void Nimbrel::update_file_statuses_async()
{
    std::weak_ptr<bool> alive = m_lifetime;
    const unsigned asked = ++m_reports_asked;
    // The client's reports take seconds; the worker touches no widget and no
    // member, and the rows are updated back on the main loop.
    std::thread([this, alive, asked]() {
        load_status_cache_from_client();
        Glib::MainContext::get_default()->signal_idle().connect([this, alive, asked]() {
            if (!alive.expired())
                apply_cached_statuses(asked);
            return false;
        });
    }).detach();
}

void Nimbrel::refresh_sync_status()
{
    {
        std::lock_guard<std::mutex> lock(status_cache_mutex);
        status_cache_loaded = false;
        status_cache.clear();
        ++status_cache_generation;
    }
    update_file_statuses_async();
}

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
        const bool forced = force_sync_asked(full_path);
        std::string status =
            forced ? status_report::kSyncing : get_file_sync_status(relative_to_sync_dir(full_path));
        if (!forced && status != status_report::kSkipped && changed_live_since(full_path, asked))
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
const std::string* Nimbrel::waiting_status(FileRow* row) const
{
    if (m_waiting_row_statuses.empty())
        return nullptr;
    const auto waiting = m_waiting_row_statuses.find(row->get_index());
    if (waiting == m_waiting_row_statuses.end() || waiting->second.row != row)
        return nullptr;
    return &waiting->second.status;
}

// The status a row shows, or the one it is waiting to show.
std::string_view Nimbrel::row_status(FileRow* row) const
{
    const std::string* waiting = waiting_status(row);
    return waiting ? std::string_view(*waiting) : row->status_bytes();
}

// Whether `row` shows, or is waiting to show, `status` with the icon it calls for.
bool Nimbrel::row_shows(FileRow* row, std::string_view status) const
{
    const std::string* waiting = waiting_status(row);
    return waiting ? *waiting == status : row->shows_status(status);
}

// Every status change of a row goes through here, so that one waiting for a
// frame is replaced by a later one, never shown after it.
void Nimbrel::update_row_status(FileRow* row, std::string_view status)
{
    const int position = row->get_index();
    const auto waiting = m_waiting_row_statuses.find(position);
    if (waiting != m_waiting_row_statuses.end() && waiting->second.row == row) {
        if (row->shows_status(status))
            m_waiting_row_statuses.erase(waiting);
        else
            waiting->second.status.assign(status);
        return;
    }
    if (take_row_update_share()) {
        row->set_status(Glib::ustring(status.data(), status.size()));
        return;
    }
    m_waiting_row_statuses[position] = WaitingStatus{row, std::string(status)};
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
        first->second.row->set_status(first->second.status);
        m_waiting_row_statuses.erase(first);
    }
    if (!m_waiting_row_statuses.empty())
        return true;
    m_waiting_rows_tick = 0;
    return false;
}

// Whether a forced sync of the entry at `full_path` runs now or waits its turn.
bool Nimbrel::force_sync_asked(const std::string& full_path) const
{
    return (m_force_sync_running && relative_to_sync_dir(full_path) == m_force_sync_current) ||
           std::find(m_force_sync_queue.begin(), m_force_sync_queue.end(), full_path) != m_force_sync_queue.end();
}

std::string Nimbrel::relative_to_sync_dir(const std::string& path) const
{
    return status_report::relative_to_sync_dir(path, m_sync_dir);
}

std::string Nimbrel::one_off_client_path() const { return get_onedrive_path_local(); }

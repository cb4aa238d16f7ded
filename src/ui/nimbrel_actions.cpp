#include "ui/nimbrel.h"

#include <giomm/application.h>
#include <giomm/dbusconnection.h>
#include <giomm/notification.h>
#include <giomm/themedicon.h>
#include <glibmm/convert.h>
#include <glibmm/fileutils.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <glibmm/variant.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "core/client_config.h"
#include "core/client_files.h"
#include "core/run_command.h"
#include "core/status_report.h"
#include "ui/application.h"
#include "ui/file_row.h"

namespace {

const char* const kOpener = "xdg-open";
const char* const kFileManagerName = "org.freedesktop.FileManager1";
const char* const kFileManagerPath = "/org/freedesktop/FileManager1";
const char* const kNotificationTitle = "Sync Settings Changed";
const char* const kNotificationIcon = "emblem-synchronizing-symbolic";
const char* const kAlreadyRunning = "onedrive application is already running";
constexpr int kForceSyncAttempts = 3;
constexpr unsigned kForceSyncRetryMs = 1000;

// The version of each client executable, asked once: it decides the option
// of the one-off sync, which the client renamed in 2.5.0.
std::map<std::string, status_report::ClientVersion>& known_client_versions()
{
    static std::map<std::string, status_report::ClientVersion> versions;
    return versions;
}

bool open_with_default_application(const std::string& target)
{
    CommandResult result = run_command(kOpener, {target});
    return result.started && result.exit_status == 0;
}

// Asks the file manager to show `path` selected. The item goes as a file URI
// made by GLib (percent-encoded), inside a real string array, so blanks, "%",
// "#" and commas in a name reach the file manager whole.
bool show_item_in_file_manager(const std::string& path)
{
    try {
        auto bus = Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SESSION);
        std::vector<Glib::ustring> items{Glib::filename_to_uri(path)};
        auto parameters = Glib::VariantContainerBase::create_tuple(
            {Glib::Variant<std::vector<Glib::ustring>>::create(items), Glib::Variant<Glib::ustring>::create("")});
        bus->call_sync(kFileManagerPath, kFileManagerName, "ShowItems", parameters, kFileManagerName);
        return true;
    } catch (const Glib::Error& error) {
        std::cout << "DEBUG: The file manager did not show the item: " << error.what() << std::endl;
        return false;
    }
}

bool exists_on_disk(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Adds `value` to, or removes it from, the list option `key` of the client's
// configuration file. The client rereads the file only when it starts.
void modify_onedrive_config(const std::string& key, const std::string& value, bool add)
{
    auto path = client_files::config_file();
    if (!path)
        throw std::runtime_error("HOME is not set");
    // The client makes its directory on its first start; an exclusion may
    // come before that (a new XDG_CONFIG_HOME, say).
    std::string error;
    if (!client_files::make_config_directory(&error))
        std::cerr << "ERROR: Could not update the client configuration: " << error << std::endl;
    auto edit = client_config::edit_list_option_in_file(*path, key, value, add);
    if (edit.outcome == client_config::EditOutcome::Unsupported)
        throw std::runtime_error("the client's " + key + " list cannot hold a name with \"|\" or a line break");
    if (!edit.error.empty())
        std::cerr << "ERROR: Could not update the client configuration: " << edit.error << std::endl;
}

}  // namespace

void Nimbrel::on_open_location_clicked(const std::string& path)
{
    if (path.empty())
        return;
    try {
        if (Glib::file_test(path, Glib::FILE_TEST_IS_DIR)) {
            if (!open_with_default_application(path))
                std::cerr << "Failed to open directory: " << path << std::endl;
            return;
        }
        std::string parent = Glib::path_get_dirname(path);
        if (exists_on_disk(path)) {
            if (!show_item_in_file_manager(path) && !open_with_default_application(parent))
                std::cerr << "Failed to open file location: " << path << std::endl;
            return;
        }
        // Only in the cloud: show the folder it would be in.
        if (Glib::file_test(parent, Glib::FILE_TEST_IS_DIR) && !open_with_default_application(parent))
            std::cerr << "Failed to open parent directory: " << parent << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "Error opening location: " << error.what() << std::endl;
    } catch (const Glib::Error& error) {
        std::cerr << "Error opening location: " << error.what() << std::endl;
    }
}

void Nimbrel::force_sync_file(const std::string& path)
{
    try {
        if (force_sync_asked(path))
            return;
        if (!m_force_sync_running && m_app && m_app->is_sync_running()) {
            // The client runs one instance at a time: next to the monitor a
            // one-off run would only say that another one is running.
            std::cout << "DEBUG: Stopping sync for a one-off sync..." << std::endl;
            m_restart_sync_after_force_sync = true;
            m_app->quit_sync_process();
        }
        if (FileRow* row = find_row(path))
            update_row_status(row, status_report::kSyncing);
        m_force_sync_queue.push_back(path);
        if (!m_force_sync_running)
            start_next_force_sync();
    } catch (const std::exception& error) {
        std::cerr << "Error forcing sync: " << error.what() << std::endl;
    } catch (const Glib::Error& error) {
        std::cerr << "Error forcing sync: " << error.what() << std::endl;
    }
}

void Nimbrel::start_next_force_sync()
{
    if (m_force_sync_queue.empty()) {
        finish_force_sync();
        return;
    }
    std::string relative = relative_to_sync_dir(m_force_sync_queue.front());
    m_force_sync_queue.erase(m_force_sync_queue.begin());
    m_force_sync_running = true;
    m_force_sync_current = relative;

    std::string client = one_off_client_path();
    if (known_client_versions().count(client)) {
        run_force_sync(relative, 1);
        return;
    }
    std::weak_ptr<bool> alive = m_lifetime;
    run_command_async(client, {status_report::kVersion}, [this, alive, client, relative](const CommandResult& result) {
        if (alive.expired())
            return;
        known_client_versions()[client] = status_report::parse_client_version(result.output);
        run_force_sync(relative, 1);
    });
}

void Nimbrel::run_force_sync(const std::string& relative_path, int attempt)
{
    std::string client = one_off_client_path();
    auto arguments = status_report::single_directory_sync_arguments(known_client_versions()[client], relative_path);
    std::cout << "DEBUG: Forcing sync of " << relative_path << std::endl;
    std::weak_ptr<bool> alive = m_lifetime;
    // The window keeps running while the client syncs; the row shows
    // "Syncing..." meanwhile.
    run_command_async(client, arguments, [this, alive, relative_path, attempt](const CommandResult& result) {
        if (alive.expired())
            return;
        // The stopped monitor may not have let go of the client's database
        // yet, or a sync start may have cleared the run away: try again.
        bool collided = result.output.find(kAlreadyRunning) != std::string::npos || result.exit_status == -1;
        if (result.started && collided && attempt < kForceSyncAttempts) {
            std::weak_ptr<bool> still_alive = m_lifetime;
            Glib::signal_timeout().connect_once(
                [this, still_alive, relative_path, attempt]() {
                    if (!still_alive.expired())
                        run_force_sync(relative_path, attempt + 1);
                },
                kForceSyncRetryMs);
            return;
        }
        m_force_sync_current.clear();
        refresh_sync_status();
        start_next_force_sync();
    });
}

void Nimbrel::finish_force_sync()
{
    m_force_sync_running = false;
    m_force_sync_current.clear();
    if (!m_restart_sync_after_force_sync)
        return;
    m_restart_sync_after_force_sync = false;
    if (m_app && !m_app->is_sync_running()) {
        std::cout << "DEBUG: Restarting sync after the one-off sync..." << std::endl;
        m_app->toggle_sync();
    }
}

void Nimbrel::on_file_sync_toggle_clicked(const std::string& path, bool enable)
{
    try {
        std::string relative = relative_to_sync_dir(path);
        if (relative.empty()) {
            std::cerr << "Cannot toggle sync for root directory" << std::endl;
            return;
        }
        bool add = !enable;
        modify_onedrive_config(status_report::kSkipDirOption, relative, add);
        std::cout << (add ? "Added to" : "Removed from") << " skip_dir: " << relative << std::endl;

        if (m_app && m_app->is_sync_running()) {
            std::cout << "Restarting sync process to apply config changes..." << std::endl;
            m_app->quit_sync_process();
            m_app->toggle_sync();
        }
        refresh_sync_status();

        if (m_app && m_app->are_notifications_enabled()) {
            auto notification = Gio::Notification::create(kNotificationTitle);
            std::string name = Glib::filename_display_name(status_report::last_component(path));
            notification->set_body((enable ? "Enabled sync for " : "Disabled sync for ") + name);
            notification->set_icon(Gio::ThemedIcon::create(kNotificationIcon, false));
            // Only a registered application can reach the notification service.
            auto application = Gio::Application::get_default();
            if (application && application->is_registered())
                application->send_notification(notification);
        }
    } catch (const std::exception& error) {
        std::cerr << "Error toggling sync: " << error.what() << std::endl;
    } catch (const Glib::Error& error) {
        std::cerr << "Error toggling sync: " << error.what() << std::endl;
    }
}

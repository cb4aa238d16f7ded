#include "ui/nimbrel.h"

#include <glib/gi18n.h>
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
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "core/run_command.h"
#include "core/status_report.h"
#include "core/sync_model.h"
#include "ui/file_row.h"

namespace {

const char* const kOpener = "xdg-open";
const char* const kFileManagerName = "org.freedesktop.FileManager1";
const char* const kFileManagerPath = "/org/freedesktop/FileManager1";
const char* const kNotificationTitle = N_("Sync Settings Changed");
const char* const kNotificationIcon = "emblem-synchronizing-symbolic";

// Opens `target` with the desktop's default application; says `failure` on
// standard error when that does not work out.
void open_with_default_application(const std::string& target, const std::string& failure)
{
    run_command_async({kOpener, target}, [failure](const CommandResult& result) {
        if (!result.started || result.exit_status != 0)
            std::cerr << failure << std::endl;
    });
}

// Asks the file manager to show `path` selected, and runs `otherwise` when
// it cannot. The item goes as a file URI made by GLib (percent-encoded),
// inside a real string array, so blanks, "%", "#" and commas in a name reach
// the file manager whole. The answer is waited for on the main loop: a file
// manager started for the call may take seconds to come up.
void show_item_in_file_manager(const std::string& path, std::function<void()> otherwise)
{
    try {
        auto bus = Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SESSION);
        std::vector<Glib::ustring> items{Glib::filename_to_uri(path)};
        auto parameters = Glib::VariantContainerBase::create_tuple(
            {Glib::Variant<std::vector<Glib::ustring>>::create(items), Glib::Variant<Glib::ustring>::create("")});
        bus->call(
            kFileManagerPath, kFileManagerName, "ShowItems", parameters,
            [bus, otherwise](Glib::RefPtr<Gio::AsyncResult>& result) {
                try {
                    bus->call_finish(result);
                } catch (const Glib::Error& error) {
                    std::cout << "DEBUG: The file manager did not show the item: " << error.what() << std::endl;
                    otherwise();
                }
            },
            kFileManagerName);
    } catch (const Glib::Error& error) {
        std::cout << "DEBUG: The file manager did not show the item: " << error.what() << std::endl;
        otherwise();
    }
}

bool exists_on_disk(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void Nimbrel::on_open_location_clicked(const std::string& path)
{
    if (path.empty())
        return;
    try {
        if (Glib::file_test(path, Glib::FILE_TEST_IS_DIR)) {
            open_with_default_application(path, "Failed to open directory: " + path);
            return;
        }
        std::string parent = Glib::path_get_dirname(path);
        if (exists_on_disk(path)) {
            show_item_in_file_manager(path, [parent, path] {
                open_with_default_application(parent, "Failed to open file location: " + path);
            });
            return;
        }
        // Only in the cloud: show the folder it would be in.
        if (Glib::file_test(parent, Glib::FILE_TEST_IS_DIR))
            open_with_default_application(parent, "Failed to open parent directory: " + parent);
    } catch (const std::exception& error) {
        std::cerr << "Error opening location: " << error.what() << std::endl;
    } catch (const Glib::Error& error) {
        std::cerr << "Error opening location: " << error.what() << std::endl;
    }
}

void Nimbrel::force_sync_file(const std::string& path)
{
    EntrySync& entry_sync = m_model.entry_sync();
    if (entry_sync.asked(path))
        return;
    if (FileRow* row = find_row(path))
        update_row_status(row, EntryState::Syncing);
    entry_sync.request(path, m_sync_dir);
}

void Nimbrel::on_file_sync_toggle_clicked(const std::string& path, bool enable)
{
    const std::string relative = relative_to_sync_dir(path);
    if (relative.empty()) {
        std::cerr << "Cannot toggle sync for root directory" << std::endl;
        return;
    }
    const std::string error = m_model.exclusions().set_excluded(relative, !enable);
    if (!error.empty()) {
        std::cerr << "Error toggling sync: " << error << std::endl;
        // Nothing changed: no restart, no notification, and the user is told.
        show_action_failure(enable ? _("Could not include the entry in sync") : _("Could not exclude the entry from sync"),
                            error);
        return;
    }
    notify_exclusion_changed(path, enable);
}

void Nimbrel::notify_exclusion_changed(const std::string& path, bool enable)
{
    if (!m_model.settings().notifications_enabled())
        return;
    auto notification = Gio::Notification::create(_(kNotificationTitle));
    std::string name = Glib::filename_display_name(status_report::last_component(path));
    // TRANSLATORS: %1 is the name of a file or folder of the sync folder.
    notification->set_body(Glib::ustring::compose(enable ? _("Enabled sync for %1") : _("Disabled sync for %1"), name));
    notification->set_icon(Gio::ThemedIcon::create(kNotificationIcon, false));
    // Only a registered application can reach the notification service.
    auto application = Gio::Application::get_default();
    if (application && application->is_registered())
        application->send_notification(notification);
}

void Nimbrel::show_action_failure(const std::string& message, const std::string& detail)
{
    m_failure_dialog =
        std::make_unique<Gtk::MessageDialog>(*this, message, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    m_failure_dialog->set_secondary_text(detail);
    m_failure_dialog->signal_response().connect([this](int) { m_failure_dialog->hide(); });
    m_failure_dialog->show();
}

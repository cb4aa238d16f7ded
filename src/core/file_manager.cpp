#include "core/file_manager.h"

#include <giomm/dbusconnection.h>
#include <glibmm/convert.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <glibmm/variant.h>

#include <functional>
#include <glib.h>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

#include "core/run_command.h"

namespace {

const char* const kOpener = "xdg-open";
const char* const kFileManagerName = "org.freedesktop.FileManager1";
const char* const kFileManagerPath = "/org/freedesktop/FileManager1";

// Opens `target` with the desktop's default application; says `failure` on
// standard error when that does not work out.
void open_with_default_application(const std::string& target, const std::string& failure)
{
    run_command_async({kOpener, target}, [failure](const CommandResult& result) {
        if (!result.started || result.exit_status != 0)
            g_warning("%s", failure.c_str());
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
                    g_debug("The file manager did not show the item: %s", error.what().c_str());
                    otherwise();
                }
            },
            kFileManagerName);
    } catch (const Glib::Error& error) {
        g_debug("The file manager did not show the item: %s", error.what().c_str());
        otherwise();
    }
}

bool exists_on_disk(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void file_manager::show(const std::string& path)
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
        g_warning("Error opening location: %s", error.what());
    } catch (const Glib::Error& error) {
        g_warning("Error opening location: %s", error.what().c_str());
    }
}

void file_manager::open(const std::string& path)
{
    if (!path.empty())
        open_with_default_application(path, "Failed to open: " + path);
}

#include "core/autostart.h"

#include <climits>
#include <glib.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/home_path.h"
#include "core/private_directory.h"

namespace {

constexpr const char* kAutostartDirectoryName = "autostart";
constexpr const char* kEntryFileName = "nimbrel.desktop";
constexpr const char* kDaemonOption = "--daemon";
constexpr mode_t kEntryMode = 0644;

// Characters that make an Exec argument need quotes.
constexpr const char* kReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside the quotes.
constexpr const char* kEscapedInQuotes = "\"`$\\";

// The Exec value is a desktop-entry string first: its own escapes are undone
// before the argument quoting is read, so they are applied last.
std::string escape_string_value(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// The kernel names a replaced executable "PATH (deleted)"; after an upgrade
// the program is still found at PATH.
std::string without_deleted_suffix(std::string path)
{
    const std::string suffix = " (deleted)";
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        path.erase(path.size() - suffix.size());
    return path;
}

}  // namespace

std::string desktop_exec_argument(const std::string& argument)
{
    std::string quoted;
    bool needs_quotes = argument.empty() || argument.find_first_of(kReservedCharacters) != std::string::npos;
    for (char c : argument) {
        if (c == '%')
            quoted += '%';  // "%%" is a literal percent sign, not a field code
        else if (needs_quotes && std::string(kEscapedInQuotes).find(c) != std::string::npos)
            quoted += '\\';
        quoted += c;
    }
    if (needs_quotes)
        quoted = "\"" + quoted + "\"";
    return escape_string_value(quoted);
}

std::string running_executable()
{
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "nimbrel";  // no /proc: let the desktop find it on PATH
    return without_deleted_suffix(std::string(path, static_cast<size_t>(length)));
}

std::string autostart_entry_text(const std::string& executable)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Exec=" + desktop_exec_argument(executable) + " " + kDaemonOption + "\n"
           "Hidden=false\n"
           "NoDisplay=false\n"
           "Name=Nimbrel\n"
           "Comment=Start Nimbrel in daemon mode\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void set_autostart_entry(bool enable)
{
    auto config_home = user_config_directory();
    if (!config_home) {
        g_warning("Could not expand autostart path");
        return;
    }
    std::string directory = *config_home + "/" + kAutostartDirectoryName;
    std::string entry_path = directory + "/" + kEntryFileName;
    if (!enable) {
        // unlink, not remove: an empty directory in the entry's place stays.
        ::unlink(entry_path.c_str());
        return;
    }
    std::string error;
    if (!make_private_directories(directory, &error)) {
        g_warning("Could not create autostart file: %s", error.c_str());
        return;
    }
    if (!replace_file_atomically(entry_path, autostart_entry_text(running_executable()), kEntryMode, &error))
        g_warning("Could not create autostart file: %s", error.c_str());
}

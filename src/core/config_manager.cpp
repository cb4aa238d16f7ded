#include "core/config_manager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/atomic_file.h"
#include "core/home_path.h"
#include "core/private_directory.h"
#include "core/unique_fd.h"

namespace {

constexpr const char* kSettingsDirectoryName = "nimbrel";
// Where the settings would be, for messages when the home is unknown.
constexpr const char* kUsualSettingsDirectory = "~/.config/nimbrel";
constexpr const char* kSettingsFileName = "config";
constexpr mode_t kFileMode = 0600;

using Values = std::map<std::string, std::string>;

enum class FileState { read, missing, unreadable };

// Split at the first "=" of each line; nothing is trimmed, so a carriage
// return of a CRLF file stays in the value. Lines without "=" are dropped
// (`dropped` says whether there was one that was not blank) and a later line
// wins over an earlier one with the same key.
Values parse_settings(const std::string& text, bool* dropped = nullptr)
{
    Values values;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t equals = text.find('=', start);
        if (equals != std::string::npos && equals < end)
            values[text.substr(start, equals - start)] = text.substr(equals + 1, end - equals - 1);
        else if (dropped && end > start && text.compare(start, end - start, "\r") != 0)
            *dropped = true;
        start = end + 1;
    }
    return values;
}

// The file format has no escapes: a line break would split the entry and a
// key holding "=" would be read back under another key.
bool fits_on_one_line(const std::string& key, const std::string& value)
{
    return key.find_first_of("=\n") == std::string::npos && value.find('\n') == std::string::npos;
}

std::string format_settings(const Values& values)
{
    std::string text;
    for (const auto& [key, value] : values) {
        if (fits_on_one_line(key, value))
            text += key + "=" + value + "\n";
    }
    return text;
}

// Text Nimbrel could have written: key=value lines (blank ones allowed) and
// no NUL byte. Anything else is damage or another program's file, and what
// is lost by rewriting it cannot be told.
bool is_settings_text(const std::string& text)
{
    bool dropped = false;
    parse_settings(text, &dropped);
    return !dropped && text.find('\0') == std::string::npos;
}

FileState read_settings_text(const std::string& path, std::string& text)
{
    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return errno == ENOENT || errno == ENOTDIR ? FileState::missing : FileState::unreadable;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return FileState::unreadable;
    text.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileState::unreadable;
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return FileState::read;
}

bool has_control_byte(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\t')
            return true;
    return false;
}

// The settings `text` holds. From a damaged file, keys with control bytes
// and values with NUL bytes are left out: written back, they would damage
// the next file too.
Values settings_from(const std::string& text)
{
    bool dropped = false;
    Values values = parse_settings(text, &dropped);
    if (!dropped && text.find('\0') == std::string::npos)
        return values;
    for (auto it = values.begin(); it != values.end();) {
        if (has_control_byte(it->first) || it->second.find('\0') != std::string::npos)
            it = values.erase(it);
        else
            ++it;
    }
    return values;
}

FileState read_settings(const std::string& path, Values& values)
{
    std::string text;
    FileState state = read_settings_text(path, text);
    if (state == FileState::read)
        values = settings_from(text);
    return state;
}

// Keeps `text` in a new file beside `path`: "config.broken", or the first of
// "config.broken.2", ".3"... that does not exist yet, so an earlier copy is
// never overwritten. The copy's name, or "" when none could be made.
std::string keep_copy(const std::string& path, const std::string& text, std::string* error)
{
    constexpr int kMaxCopies = 1000;
    for (int number = 1; number <= kMaxCopies; ++number) {
        const std::string name = path + ".broken" + (number == 1 ? "" : "." + std::to_string(number));
        UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
        if (!fd && errno == EEXIST)
            continue;
        if (fd && write_all(fd.get(), text) && ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0)
            return name;
        *error = name + ": " + std::strerror(errno);
        ::unlink(name.c_str());
        return {};
    }
    *error = path + ".broken: " + std::to_string(kMaxCopies) + " copies exist already";
    return {};
}

// Creates the file empty if nothing is there; never truncates what is.
bool create_settings_file(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kFileMode));
    return static_cast<bool>(fd);
}

std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A settings file that is a link (kept in a dotfiles repository, say) stays
// a link: the replacement goes to the file it points to, also when that file
// does not exist yet (then it is made, or the save fails and the link stays).
std::string file_to_replace(const std::string& path)
{
    // As many links as the system itself follows before it gives up.
    constexpr int kMaxLinks = 40;
    std::string current = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t size = ::readlink(current.c_str(), target, sizeof target);
        if (size <= 0 || static_cast<size_t>(size) >= sizeof target)
            return current;
        const std::string next(target, static_cast<size_t>(size));
        current = next[0] == '/' ? next : directory_of(current) + "/" + next;
    }
    return current;
}

// Serialises the read-merge-write of saves between Nimbrel processes.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& directory)
        : m_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd)
            while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

private:
    UniqueFd m_fd;  // closing it releases the lock
};

// A new account's home may hold no ~/.config yet: every missing level is
// made. A failure is told once here; the file's own message follows.
void make_settings_directory(const std::string& directory)
{
    std::string error;
    if (!make_private_directories(directory, &error))
        std::cerr << "Error: Could not create the settings directory: " << error << std::endl;
}

}  // namespace

ConfigManager::ConfigManager()
{
    if (auto config_home = user_config_directory()) {
        std::string directory = *config_home + "/" + kSettingsDirectoryName;
        make_settings_directory(directory);
        m_config_path = directory + "/" + kSettingsFileName;
    }
    load();
}

std::string ConfigManager::path_for_messages() const
{
    return m_config_path.empty() ? std::string(kUsualSettingsDirectory) + "/" + kSettingsFileName : m_config_path;
}

std::string ConfigManager::get(const std::string& key)
{
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

void ConfigManager::set(const std::string& key, const std::string& value)
{
    m_values[key] = value;
    m_unsaved_keys.insert(key);
    m_erased_keys.erase(key);
    save();
}

void ConfigManager::erase(const std::string& key)
{
    m_values.erase(key);
    m_unsaved_keys.erase(key);
    m_erased_keys.insert(key);
    save();
}

bool ConfigManager::key_exists(const std::string& key) { return m_values.count(key) != 0; }

void ConfigManager::load()
{
    std::string text;
    FileState state = m_config_path.empty() ? FileState::missing : read_settings_text(m_config_path, text);
    if (state == FileState::read) {
        m_values = settings_from(text);
        if (!is_settings_text(text))
            keep_broken_file(text);
    }
    if (state != FileState::read && (m_config_path.empty() || !create_settings_file(m_config_path)))
        std::cerr << "Error: Could not create config file: " << path_for_messages() << std::endl;
    add_default(settings::autostart, settings::autostart_default);
    add_default(settings::sync_enabled, settings::sync_enabled_default);
    // What could be read is written back cleanly at once, so that the next
    // start finds a file it can read and says nothing.
    if (!m_broken_copy.empty())
        save();
}

void ConfigManager::keep_broken_file(const std::string& text)
{
    std::string error;
    m_broken_copy = keep_copy(m_config_path, text, &error);
    if (m_broken_copy.empty()) {
        // Without a copy the file is kept as it is, like one that cannot be read.
        m_keep_file = true;
        std::cerr << "Error: The settings file " << m_config_path
                  << " cannot be read and no copy of it could be made: " << error << std::endl;
        return;
    }
    std::cerr << "WARNING: The settings file " << m_config_path << " cannot be read; it was kept as "
              << m_broken_copy << " and is written anew." << std::endl;
}

void ConfigManager::add_default(const char* key, bool value)
{
    if (!key_exists(key))
        set(key, value ? settings::value_true : settings::value_false);
}

void ConfigManager::save()
{
    for (const auto& key : m_unsaved_keys) {
        if (!fits_on_one_line(key, m_values[key]))
            std::cerr << "Error: Could not save setting " << key << ": it does not fit on one line" << std::endl;
    }
    if (m_config_path.empty()) {
        std::cerr << "Error: Could not open config file for writing: " << path_for_messages() << std::endl;
        return;
    }

    // Again here: the directory may have gone since the start, and the
    // settings are not lost then.
    make_settings_directory(directory_of(m_config_path));
    DirectoryLock lock(directory_of(m_config_path));
    Values on_disk;
    switch (m_keep_file ? FileState::unreadable : read_settings(m_config_path, on_disk)) {
    case FileState::read:
        for (const auto& key : m_unsaved_keys)
            on_disk[key] = m_values[key];
        for (const auto& key : m_erased_keys)
            on_disk.erase(key);
        break;
    case FileState::missing:
        on_disk = m_values;
        break;
    case FileState::unreadable:
        // What is there cannot be read, so it cannot be merged: keep it.
        std::cerr << "Error: Could not open config file for writing: " << m_config_path << std::endl;
        return;
    }

    if (!replace_file_atomically(file_to_replace(m_config_path), format_settings(on_disk), kFileMode)) {
        std::cerr << "Error: Could not open config file for writing: " << m_config_path << std::endl;
        return;
    }
    // Take over what other instances wrote meanwhile, so that this instance
    // answers with the switches the user set in the first-run window.
    m_values = std::move(on_disk);
    m_unsaved_keys.clear();
    m_erased_keys.clear();
}

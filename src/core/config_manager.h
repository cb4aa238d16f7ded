#pragma once

#include <map>
#include <set>
#include <string>

// Names and values of Nimbrel's own settings; every setting is a string.
namespace settings {

inline constexpr const char* autostart = "autostart";                          // "true" / "false"
inline constexpr const char* sync_enabled = "sync_enabled";                    // "false" means off
inline constexpr const char* sync_dir = "sync_dir";                            // "" means unset
inline constexpr const char* notifications_enabled = "notifications_enabled";  // "false" means off
// The accounts after the first, by name, in order, separated by commas; each
// keeps its own keys below "account.NAME.": config_dir, sync_dir and
// sync_enabled (the first account's are the keys above, as every earlier
// version wrote them, so that its file loads as one account and a file with
// more accounts still loads into an earlier version as the first).
inline constexpr const char* further_accounts = "accounts";
inline constexpr const char* account_prefix = "account.";
inline constexpr const char* config_dir = "config_dir";
// Which tray gets the icon: "automatic", "status-notifier", "xembed" or "none".
inline constexpr const char* tray = "tray";
inline constexpr const char* value_true = "true";
inline constexpr const char* value_false = "false";

// What a missing key means, for the store (which writes the first two into a
// file that lacks them, as every version has) and for Settings alike.
inline constexpr bool autostart_default = true;
inline constexpr bool sync_enabled_default = true;
inline constexpr bool notifications_default = true;
inline constexpr const char* tray_default = "automatic";

}  // namespace settings

// Nimbrel's own settings: key=value lines in CONFIG/nimbrel/config, CONFIG
// being the user's settings directory (user_config_directory(), ~/.config
// unless XDG_CONFIG_HOME says otherwise); missing directories are made 0700.
//
// Several instances may be alive at once (the application's, and short-lived
// ones of the first-run window). Each reads the file when it is built; a save
// re-reads the file and writes back only the keys this instance set since its
// last save, so it never puts back an older value that another instance
// changed meanwhile. Saves replace the file atomically, and a file that exists
// but cannot be read is never overwritten. A file that holds something else
// than settings (damage, another program's text) is kept beside it as
// "config.broken" (or the next free "config.broken.N") before the settings
// that could be read from it are written back cleanly.
class ConfigManager {
public:
    ConfigManager();

    // The value, or "" when the key is missing (the key is not added).
    std::string get(const std::string& key);
    // Stores the value and saves at once.
    void set(const std::string& key, const std::string& value);
    bool key_exists(const std::string& key);
    // Removes the key and saves at once.
    void erase(const std::string& key);
    void load();
    void save();

    // Where the settings live; "" when the home directory is unknown.
    const std::string& path() const { return m_config_path; }
    // The copy of an unreadable settings file this instance kept when it
    // loaded; "" when there was none.
    const std::string& broken_copy() const { return m_broken_copy; }

private:
    void add_default(const char* key, bool value);
    void keep_broken_file(const std::string& text);
    std::string path_for_messages() const;

    std::string m_config_path;
    std::map<std::string, std::string> m_values;
    // Keys set through this instance and not yet in the file.
    std::set<std::string> m_unsaved_keys;
    // Keys erased through this instance and still in the file.
    std::set<std::string> m_erased_keys;
    std::string m_broken_copy;
    // The file cannot be read and no copy of it could be kept: never replace it.
    bool m_keep_file = false;
};

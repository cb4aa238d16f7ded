#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <optional>
#include <string>
#include <vector>

#include "core/account_entry.h"
#include "core/config_manager.h"

// Nimbrel's own settings, typed, read once when the program starts and shared
// by every part of it, so the switches, the first-run window and the
// application can never disagree. Every change is saved at once (through
// ConfigManager, which merges with what other processes wrote) and announced.
//
// Each account's sync folder and sync switch are its own; the rest is the
// program's. An instance answers for one account (the first unless named),
// and any instance keeps the list of accounts. A program-wide switch changed
// through one instance is announced by every instance alive, once each,
// after it has read the file again: each account's surfaces hear it from
// their own account's settings.
class Settings {
public:
    enum class Key { SyncDir, SyncEnabled, Autostart, Notifications, Tray, Accounts };
    // Which tray the icon goes to: Automatic takes a StatusNotifierItem tray
    // when there is one, else an XEmbed tray; the others take only that kind
    // (None: no icon, the window stays reachable instead).
    enum class TrayChoice { Automatic, StatusNotifier, XEmbed, None };

    // The settings of the account `account` ("": the first).
    explicit Settings(std::string account = "");
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // The account this instance answers for ("" for the first).
    const std::string& account() const { return m_account; }
    // The account's own configuration directory; "" for the first account
    // (the client's default).
    std::string config_dir() const;

    // Every account, the first first, as the file says now (read afresh:
    // each account's instance writes its own keys).
    std::vector<AccountEntry> accounts();
    // Adds a further account (sync on), unless account_name_problem() or
    // account_refusal() refuses it: then the reason, and nothing is written.
    std::optional<std::string> add_account(const AccountEntry& account);
    // Forgets a further account and its keys; the first cannot go (its
    // removal only forgets its folder, as it always did).
    void remove_account(const std::string& name);

    // "" until the first run has chosen a folder. A value that starts with a
    // tilde is answered expanded, as the client reads it.
    std::string sync_dir() const;
    void set_sync_dir(const std::string& folder);

    // Off only after the user switched sync off; remembered for the next start.
    bool sync_enabled() const;
    void set_sync_enabled(bool enabled);

    // The "Start on login" switch: on until switched off (then only an
    // exact "true" counts as on). Setting it also writes or removes the
    // desktop's autostart entry, so the two never disagree.
    bool autostart() const;
    void set_autostart(bool enabled);

    bool notifications_enabled() const;
    void set_notifications_enabled(bool enabled);

    // A value the program does not know (written by a later version, or by
    // hand) reads as the default.
    TrayChoice tray() const;
    void set_tray(TrayChoice choice);
    // The stored names, for the settings file and the intent's state.
    static const char* tray_name(TrayChoice choice);
    static std::optional<TrayChoice> tray_named(const std::string& name);

    // Emitted after a value has changed (never for a set to the same value).
    sigc::signal<void(Key)>& signal_changed() { return m_changed; }

    // Where the settings live, for messages.
    const std::string& path() const { return m_store.path(); }
    // Where an unreadable settings file found at the start was kept, for the
    // one message that tells; "" when the file was fine.
    const std::string& broken_copy() const { return m_store.broken_copy(); }

private:
    // A missing key is `when_missing`; a key that is there is on when it
    // says "true", or, with `on_unless_false`, when it says anything but "false".
    bool flag(const char* key, bool when_missing, bool on_unless_false) const;
    void store(Key key, const std::string& name, const std::string& value);
    // The key `name` of this instance's account.
    std::string key_of(const char* name) const;
    std::vector<std::string> further_names() const;

    void on_program_wide_change(Key key, const Settings* origin);

    std::string m_account;
    mutable ConfigManager m_store;
    sigc::signal<void(Key)> m_changed;
    sigc::connection m_program_wide;
};

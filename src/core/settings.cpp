/*
 * Gives typed access to the settings of one account, plus the switches and the account list that
 * all accounts share. Account settings use keys built from the account's name, while shared ones
 * use bare keys. The setters go through store(), which writes only real changes, tells this
 * instance's listeners and, for a shared switch, the other instances, which reload before they
 * tell theirs. Adding and removing accounts writes several keys in a fixed order and announces
 * them once.
 */
#include "core/settings.h"

#include <glib/gi18n.h>

#include <algorithm>

#include "core/autostart.h"
#include "core/sync_folder.h"

namespace {

const char* text_of(bool value) { return value ? settings::value_true : settings::value_false; }

// The first account has an empty name and uses the bare key. For an account "work" the key is
// account_prefix, then "work.", then the name.
std::string account_key(const std::string& account, const char* name)
{
    return account.empty() ? std::string(name) : settings::account_prefix + account + "." + name;
}

// Empty pieces are dropped: "a,,b," gives "a" and "b".
std::vector<std::string> split_names(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string joined_names(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

// These three are stored without an account in their key, so a change through one instance alters
// what the others should show.
bool is_program_wide(Settings::Key key)
{
    return key == Settings::Key::Autostart || key == Settings::Key::Notifications || key == Settings::Key::Tray;
}

// Every instance alive hears of a program-wide switch changed through any
// of them (the origin passes itself, having announced it already).
sigc::signal<void(Settings::Key, const Settings*)>& program_wide_changes()
{
    // Built on first use, so it exists before the first instance connects to it.
    static sigc::signal<void(Settings::Key, const Settings*)> changes;
    return changes;
}

}  // namespace

Settings::Settings(std::string account)
    : m_account(std::move(account)),
      m_program_wide(program_wide_changes().connect(sigc::mem_fun(*this, &Settings::on_program_wide_change)))
{
}

// The signal is static and outlives an ordinary instance, so the link is cut here before a later
// emission can reach this one.
Settings::~Settings() { m_program_wide.disconnect(); }

void Settings::on_program_wide_change(Key key, const Settings* origin)
{
    if (origin == this)
        return;
    // The new value was written through the origin's store. Loading comes before the signal so
    // that listeners who read the setting get that value.
    m_store.load();
    m_changed.emit(key);
}

std::string Settings::key_of(const char* name) const { return account_key(m_account, name); }

std::string Settings::config_dir() const
{
    return m_account.empty() ? std::string() : m_store.get(key_of(settings::config_dir));
}

std::vector<std::string> Settings::further_names() const
{
    // The empty list passed to account_name_problem() means each name is judged on its own, not
    // against other accounts. A name refused here also leaves the stored list at the next add or
    // removal, since both write back what this returns.
    std::vector<std::string> names;
    for (const auto& name : split_names(m_store.get(settings::further_accounts)))
        if (!account_name_problem(name, {}))
            names.push_back(name);
    return names;
}

std::vector<AccountEntry> Settings::accounts()
{
    // Loaded afresh, so accounts added or removed through another instance are seen. The first
    // account is always there, with empty name and directory.
    m_store.load();
    std::vector<AccountEntry> accounts{{"", "", sync_folder::expanded(m_store.get(settings::sync_dir))}};
    for (const auto& name : further_names()) {
        const std::string config_dir = m_store.get(account_key(name, settings::config_dir));
        // Without its own directory it would share the first one's.
        if (!config_dir.empty())
            accounts.push_back(
                {name, config_dir, sync_folder::expanded(m_store.get(account_key(name, settings::sync_dir)))});
    }
    return accounts;
}

std::optional<std::string> Settings::add_account(const AccountEntry& account)
{
    // All checks come before the first write, so a refused account leaves no keys behind. The text
    // returned says why; nullopt means it was added.
    const std::vector<AccountEntry> present = accounts();
    if (auto problem = account_name_problem(account.name, present))
        return problem;
    if (account.config_dir.empty())
        return std::string(_("The account needs a configuration folder of its own."));
    if (auto refusal = account_refusal(present, account))
        return refusal;
    m_store.set(account_key(account.name, settings::config_dir), account.config_dir);
    m_store.set(account_key(account.name, settings::sync_dir), account.sync_dir);
    m_store.set(account_key(account.name, settings::sync_enabled), settings::value_true);
    std::vector<std::string> names = further_names();
    names.push_back(account.name);
    // The list last: an account is listed only with all its keys there.
    m_store.set(settings::further_accounts, joined_names(names));
    m_changed.emit(Key::Accounts);
    return std::nullopt;
}

void Settings::remove_account(const std::string& name)
{
    // The empty name is the first account, which has no entry in the list and cannot be removed.
    // An unknown name changes nothing and emits nothing.
    if (name.empty())
        return;
    m_store.load();
    std::vector<std::string> names = further_names();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        return;
    names.erase(found);
    // The list first: an account half forgotten is not listed. With the
    // last further account gone, the file is again as the first one's alone.
    if (names.empty())
        m_store.erase(settings::further_accounts);
    else
        m_store.set(settings::further_accounts, joined_names(names));
    // Only the stored keys go; the account's folders are not touched.
    for (const char* key : {settings::config_dir, settings::sync_dir, settings::sync_enabled})
        m_store.erase(account_key(name, key));
    m_changed.emit(Key::Accounts);
}

// A missing key means the default the store also writes (settings::*_default),
// whichever version wrote the file.
bool Settings::flag(const char* key, bool when_missing, bool on_unless_false) const
{
    if (!m_store.key_exists(key))
        return when_missing;
    const std::string value = m_store.get(key);
    // The two readings differ for a text that is neither value_true nor value_false: such a switch
    // is on with on_unless_false and off without it. Sync and notifications use the first,
    // autostart the second.
    return on_unless_false ? value != settings::value_false : value == settings::value_true;
}

void Settings::store(Key key, const std::string& name, const std::string& value)
{
    // An unchanged value emits nothing, so a listener that sets the same value again starts no
    // loop. A missing key is written even when the value equals the default, which makes the
    // choice explicit.
    if (m_store.key_exists(name) && m_store.get(name) == value)
        return;
    m_store.set(name, value);
    m_changed.emit(key);
    if (is_program_wide(key))
        program_wide_changes().emit(key, this);
}

std::string Settings::sync_dir() const { return sync_folder::expanded(m_store.get(key_of(settings::sync_dir))); }

// Stored as given, while sync_dir() expands on reading. The comparison in store() sees the
// unexpanded text, so the same folder spelled differently counts as a change.
void Settings::set_sync_dir(const std::string& folder) { store(Key::SyncDir, key_of(settings::sync_dir), folder); }

bool Settings::sync_enabled() const
{
    return flag(key_of(settings::sync_enabled).c_str(), settings::sync_enabled_default, true);
}

void Settings::set_sync_enabled(bool enabled)
{
    store(Key::SyncEnabled, key_of(settings::sync_enabled), text_of(enabled));
}

bool Settings::autostart() const { return flag(settings::autostart, settings::autostart_default, false); }

void Settings::set_autostart(bool enabled)
{
    // The entry is written even when the value stays, so a deleted entry
    // comes back when the user turns the switch on again.
    set_autostart_entry(enabled);
    store(Key::Autostart, settings::autostart, text_of(enabled));
}

bool Settings::notifications_enabled() const { return flag(settings::notifications_enabled, settings::notifications_default, true); }

void Settings::set_notifications_enabled(bool enabled)
{
    store(Key::Notifications, settings::notifications_enabled, text_of(enabled));
}

namespace {

// Read in both directions, by tray_name() and tray_named(). The texts are what the store holds, so
// renaming one would turn existing choices into the default.
const std::pair<Settings::TrayChoice, const char*> kTrayNames[] = {
    {Settings::TrayChoice::Automatic, "automatic"},
    {Settings::TrayChoice::StatusNotifier, "status-notifier"},
    {Settings::TrayChoice::XEmbed, "xembed"},
    {Settings::TrayChoice::None, "none"},
};

}  // namespace

const char* Settings::tray_name(TrayChoice choice)
{
    for (const auto& [known, name] : kTrayNames) {
        if (known == choice)
            return name;
    }
    // Reached only by a value outside the table.
    return settings::tray_default;
}

std::optional<Settings::TrayChoice> Settings::tray_named(const std::string& name)
{
    for (const auto& [choice, known] : kTrayNames) {
        if (name == known)
            return choice;
    }
    return std::nullopt;
}

Settings::TrayChoice Settings::tray() const
{
    const std::string stored = m_store.key_exists(settings::tray) ? m_store.get(settings::tray) : "";
    if (const auto choice = tray_named(stored))
        return *choice;
    // Covers a missing key and an unknown name alike. tray_default has to be one of the names in
    // kTrayNames, as the result is dereferenced directly.
    return *tray_named(settings::tray_default);
}

void Settings::set_tray(TrayChoice choice) { store(Key::Tray, settings::tray, tray_name(choice)); }

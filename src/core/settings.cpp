#include "core/settings.h"

#include "core/autostart.h"
#include "core/sync_folder.h"

namespace {

const char* text_of(bool value) { return value ? settings::value_true : settings::value_false; }

}  // namespace

Settings::Settings() = default;

// A missing key means the default the store also writes (settings::*_default),
// whichever version wrote the file.
bool Settings::flag(const char* key, bool when_missing, bool on_unless_false) const
{
    if (!m_store.key_exists(key))
        return when_missing;
    const std::string value = m_store.get(key);
    return on_unless_false ? value != settings::value_false : value == settings::value_true;
}

void Settings::store(Key key, const char* name, const std::string& value)
{
    if (m_store.key_exists(name) && m_store.get(name) == value)
        return;
    m_store.set(name, value);
    m_changed.emit(key);
}

std::string Settings::sync_dir() const { return sync_folder::expanded(m_store.get(settings::sync_dir)); }

void Settings::set_sync_dir(const std::string& folder) { store(Key::SyncDir, settings::sync_dir, folder); }

bool Settings::sync_enabled() const { return flag(settings::sync_enabled, settings::sync_enabled_default, true); }

void Settings::set_sync_enabled(bool enabled) { store(Key::SyncEnabled, settings::sync_enabled, text_of(enabled)); }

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
    return *tray_named(settings::tray_default);
}

void Settings::set_tray(TrayChoice choice) { store(Key::Tray, settings::tray, tray_name(choice)); }

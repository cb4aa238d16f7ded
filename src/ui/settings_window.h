#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include <string>

class Settings;

// The first-run window: confirms the sync folder and the two switches, then
// announces the chosen folder (a full path, tilde expanded); the application
// starts the sync. A folder that cannot be one is refused in the window.
class SettingsWindow : public Gtk::Window {
public:
    explicit SettingsWindow(Settings& settings);
    ~SettingsWindow() override;

    sigc::signal<void, std::string>& signal_sync_started();
    std::string get_default_sync_dir();
    void on_confirm_clicked();
    void on_autostart_toggled();
    void on_notifications_toggled();

private:
    Settings& m_settings;
    Gtk::Label m_prompt_label;
    Gtk::Entry m_sync_dir_entry;
    // Why the folder typed cannot be synced; hidden until a start is refused.
    Gtk::Label m_refusal_label;
    Gtk::Button m_start_button;
    Gtk::Switch m_autostart_switch;
    Gtk::Switch m_notifications_switch;
    Gtk::Box m_vbox;
    sigc::signal<void, std::string> m_signal_sync_started;
};

#pragma once

#include <gtkmm/accelgroup.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubar.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/switch.h>

class SyncModel;

// The main window's menu bar: "_File" with About, account removal and Quit,
// each item the model's intent (found under `intent_prefix`), and the
// settings menu with its three switches, which show the model's settings and
// ask the model's intents for a change.
class MainMenuBar : public Gtk::MenuBar {
public:
    MainMenuBar(SyncModel& model, const char* intent_prefix, const Glib::RefPtr<Gtk::AccelGroup>& accel_group);

private:
    void build_file_menu(const char* intent_prefix, const Glib::RefPtr<Gtk::AccelGroup>& accel_group);
    void build_settings_menu();
    bool on_sync_toggled(bool state);
    bool on_autostart_toggled(bool state);
    bool on_notifications_toggled(bool state);
    void ask_switch_state(const char* intent, bool state);
    void show_switches();
    void on_intent_enabled_changed(const Glib::ustring& name, bool enabled);

    SyncModel& m_model;
    Gtk::MenuItem* m_sync_row = nullptr;
    Gtk::Switch* m_sync_switch = nullptr;
    Gtk::Label* m_sync_state_label = nullptr;
    Gtk::Switch* m_autostart_switch = nullptr;
    Gtk::Label* m_autostart_state_label = nullptr;
    Gtk::Switch* m_notifications_switch = nullptr;
    Gtk::Label* m_notifications_state_label = nullptr;
};

#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <map>
#include <string>
#include <vector>

#include "core/client_options.h"
#include "core/settings.h"

class SyncModel;

// Nimbrel's own switches and the client's everyday options (those the
// installed client's series knows), each with its value in effect and a
// short explanation. Nothing changes until "Apply", which is greyed while
// nothing differs; a change the client needs a resync for says so first.
// The switches go to their intents, the client options to the model, which
// checks them, writes them and restarts the client once.
class PreferencesWindow : public Gtk::Window {
public:
    explicit PreferencesWindow(SyncModel& model);
    ~PreferencesWindow() override;

    // Reads the values in effect again (the file may have changed by hand)
    // and forgets what was not applied.
    void reload();

private:
    struct Field {
        const client_options::Option* option = nullptr;
        Gtk::CheckButton* check = nullptr;
        Gtk::Entry* entry = nullptr;
        std::string applied;
        std::string value() const;
        void show(const std::string& value);
    };
    void build_own_switches(Gtk::Box& content);
    void build_tray_choice(Gtk::Box& content);
    Settings::TrayChoice tray_choice() const;
    void build_group(Gtk::Box& content, client_options::Group group, const char* heading);
    void add_explanation(Gtk::Box& box, const char* text);
    std::map<std::string, std::string> pending() const;
    bool own_switches_changed() const;
    void on_changed();
    void on_apply();
    void show_message(const std::string& text, bool error);
    bool on_key(GdkEventKey* event);

    SyncModel& m_model;
    Client::Version m_version;
    Gtk::Box m_outer{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::ScrolledWindow m_scroller;
    Gtk::Box m_content{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::CheckButton m_autostart;
    Gtk::CheckButton m_notifications;
    bool m_autostart_applied = false;
    bool m_notifications_applied = false;
    std::vector<std::pair<Settings::TrayChoice, Gtk::RadioButton*>> m_tray_buttons;
    Settings::TrayChoice m_tray_applied = Settings::TrayChoice::Automatic;
    std::vector<Field> m_fields;
    Gtk::Label m_resync_note;
    Gtk::Label m_message;
    Gtk::Box m_buttons{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Button m_close;
    Gtk::Button m_apply;
    bool m_loading = false;
};

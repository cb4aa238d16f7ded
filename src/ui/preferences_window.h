#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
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

class Accounts;
class SyncModel;

// Nimbrel's own switches and the client's everyday options (those the
// installed client's series knows), each with its value in effect and a
// short explanation. Nothing changes until "Apply", which is greyed while
// nothing differs; a change the client needs a resync for says so first.
// The switches go to their intents, the client options to the model, which
// checks them, writes them and restarts the client once.
//
// The switches are the program's, shown once; the client options are one
// account's, read from and written to that account's own configuration.
// With several accounts a choice above them says whose they are; choosing
// another account shows its options and forgets those not applied.
class PreferencesWindow : public Gtk::Window {
public:
    explicit PreferencesWindow(Accounts& accounts);
    ~PreferencesWindow() override;

    // Reads the values in effect again (the file may have changed by hand)
    // and forgets what was not applied.
    void reload();
    // Shows the client options of the account `name` ("" the first; the
    // first too when there is no such account).
    void show_account(const std::string& name);
    // The account whose client options are shown.
    const std::string& account_name() const;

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
    void build_account_choice(Gtk::Box& content);
    // The choice's rows as the accounts stand (but `leaving`, which is
    // going), the one shown chosen.
    void list_accounts(const SyncModel* leaving = nullptr);
    void on_account_chosen();
    void on_account_removing(SyncModel& account);
    void reload_client_options();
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

    Accounts& m_accounts;
    // The account whose client options are shown.
    SyncModel* m_account;
    Client::Version m_version;
    Gtk::Box m_outer{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::ScrolledWindow m_scroller;
    Gtk::Box m_content{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::CheckButton m_autostart;
    Gtk::CheckButton m_notifications;
    Gtk::Box m_account_choice{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::ComboBoxText m_account_picker;
    Gtk::Label m_account_file;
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

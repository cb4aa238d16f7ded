#pragma once

#include <gtkmm/box.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/label.h>
#include <sigc++/signal.h>

#include <string>
#include <utility>
#include <vector>

class Accounts;
class SyncModel;

// The main window's choice of account, shown only while there are several:
// each account by its name, its state and its sync folder. Choosing one asks
// for that account's window; nothing else is decided here.
class AccountSwitcher : public Gtk::Box {
public:
    // In the window of the account `shown` ("" for the first).
    AccountSwitcher(Accounts& accounts, std::string shown);

    // The account chosen, by name.
    sigc::signal<void(const std::string&)>& signal_switch() { return m_switch; }

    // The entry of one account, as the list shows it.
    static std::string entry_text(SyncModel& model);

private:
    void follow(SyncModel& model);
    void refill();
    void on_changed();

    Accounts& m_accounts;
    std::string m_shown;
    Gtk::Label m_label;
    Gtk::ComboBoxText m_choice;
    bool m_filling = false;
    // The lines shown, as (id, text).
    std::vector<std::pair<std::string, std::string>> m_entries;
    sigc::signal<void(const std::string&)> m_switch;
};

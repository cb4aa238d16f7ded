#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/intents.h"

namespace Gtk {
class Window;
}
class Accounts;
class FrontWindow;
class SignInWindows;
class SyncAlerts;
class SyncModel;

// Every account's windows of trouble, by account name: its sign-in's
// (SignInWindows, and the name the sign-in page shows) and its sync's
// (SyncAlerts), made with the account's model and gone before it. Each set follows and answers its own account only, and
// names it while there are several; the first account's sign-in ends the
// program when it ends without a token, a further account's leaves it signed
// out.
class AccountAlerts {
public:
    // `main_window`: the main window on screen, whichever account it shows,
    // else the first account's if made; `tray_shown`: whether a tray shows
    // the icon; `being_added`: whether the add-account window speaks for the
    // named account's sign-in.
    AccountAlerts(Accounts& accounts, FrontWindow& front, std::function<Gtk::Window*()> main_window,
                  std::function<bool()> tray_shown, std::function<bool(const std::string&)> being_added);
    ~AccountAlerts();
    AccountAlerts(const AccountAlerts&) = delete;
    AccountAlerts& operator=(const AccountAlerts&) = delete;

    // The account's windows come with its model and go before it.
    void add(SyncModel& model);
    void remove(const std::string& name);

    // nullptr for an account that has none (not added, or removed).
    SignInWindows* sign_in_windows(const std::string& name) const;
    SyncAlerts* sync_alerts(const std::string& name) const;

    // Shows the window an account's intent asked for when it is one of
    // these (the refusal to delete, its confirmation, the resync question);
    // false for any other.
    bool answer(const std::string& name, Intents::Surface surface);

private:
    struct Windows {
        std::unique_ptr<SignInWindows> sign_in;
        std::unique_ptr<SyncAlerts> sync;
    };

    Accounts& m_accounts;
    FrontWindow& m_front;
    std::function<Gtk::Window*()> m_main_window;
    std::function<bool()> m_tray_shown;
    std::function<bool(const std::string&)> m_being_added;
    std::map<std::string, Windows> m_windows;
};

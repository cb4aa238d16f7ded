#pragma once

#include <gtkmm/messagedialog.h>
#include <sigc++/signal.h>

#include <memory>
#include <string>

#include "core/sign_in.h"

class FrontWindow;
class OfflineSignInWindow;
class StartupWindow;
class SyncModel;

// The windows one account's sign-in steps ask for: the progress window while
// no page shows, the offline window while the sign-in waits for the network,
// and the error that ends the program. The sign-in itself decides; this only
// shows, and forwards the user's answers as the account's intents. The
// application has one for the first account, whose sign-in a start may wait
// for; an added account signs in behind the add-account window.
class SignInWindows {
public:
    SignInWindows(SyncModel& model, FrontWindow& front);
    ~SignInWindows();
    SignInWindows(const SignInWindows&) = delete;
    SignInWindows& operator=(const SignInWindows&) = delete;

    // The sign-in is over for good (given up, or failed and answered): the
    // program ends.
    sigc::signal<void()>& signal_quit() { return m_quit; }
    // The user is signed in: the first-run window comes next.
    sigc::signal<void()>& signal_signed_in() { return m_signed_in; }

    // The sign-in failed: every window goes and the error stays until it is
    // answered, which ends the program. An added account's failed sign-in
    // says so the same way.
    void show_error(const std::string& message);

private:
    void show_step(const SignInStep& step);
    void show_progress(const std::string& text);
    void show_offline(const std::string& output);
    bool own_window_in_front() const;

    SyncModel& m_model;
    FrontWindow& m_front;
    std::unique_ptr<StartupWindow> m_startup_window;
    std::unique_ptr<OfflineSignInWindow> m_offline_window;
    std::unique_ptr<Gtk::MessageDialog> m_error_dialog;
    sigc::signal<void()> m_quit;
    sigc::signal<void()> m_signed_in;
    sigc::connection m_step_connection;
};

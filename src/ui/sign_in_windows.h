#pragma once

#include <glib/gi18n.h>
#include <gtkmm/messagedialog.h>
#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <string>

#include "core/sign_in.h"

class FrontWindow;
class OfflineSignInWindow;
class StartupWindow;
class SyncModel;

// The windows one account's sign-in steps ask for: the progress window while
// no page shows, the offline window while the sign-in waits for the network,
// and the error when it fails. The sign-in itself decides; this only shows,
// and forwards the user's answers as the account's intents. Every account has
// one, made with its model: the first account's sign-in is the one a start
// may wait for, so its end ends the program; a further account's end leaves
// that account signed out and the others running.
class SignInWindows {
public:
    enum class Ending { EndsProgram, LeavesSignedOut };
    // The error's first line, also an added account's.
    static constexpr const char* error_title = N_("Login Error");
    // `account_label` names the account in the windows' titles ("" while it
    // is the only one). While `being_added` says so, the add-account window
    // speaks for the sign-in's failure: these windows then only go.
    SignInWindows(SyncModel& model, FrontWindow& front, Ending ending = Ending::EndsProgram,
                  std::function<std::string()> account_label = {}, std::function<bool()> being_added = {});
    ~SignInWindows();
    SignInWindows(const SignInWindows&) = delete;
    SignInWindows& operator=(const SignInWindows&) = delete;

    // The sign-in is over without a token (given up, or failed and
    // answered). The first account's application quits on it.
    sigc::signal<void()>& signal_ended() { return m_ended; }
    // The user is signed in: the first account's first-run window comes
    // next, a further account's client runs again.
    sigc::signal<void()>& signal_signed_in() { return m_signed_in; }

    // The sign-in failed: the error stays until it is answered. With
    // EndsProgram every window goes first, as the answer ends the program.
    void show_error(const std::string& message);

private:
    void show_step(const SignInStep& step);
    void show_progress(const std::string& text);
    void show_offline(const std::string& output);
    void leave_offline();
    void hide_own_windows();
    bool own_window_in_front() const;
    std::string account_label() const;

    SyncModel& m_model;
    FrontWindow& m_front;
    const Ending m_ending;
    std::function<std::string()> m_account_label;
    std::function<bool()> m_being_added;
    std::unique_ptr<StartupWindow> m_startup_window;
    std::unique_ptr<OfflineSignInWindow> m_offline_window;
    std::unique_ptr<Gtk::MessageDialog> m_error_dialog;
    sigc::signal<void()> m_ended;
    sigc::signal<void()> m_signed_in;
    sigc::connection m_step_connection;
};

#pragma once

#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>

struct SyncState;
class BigDeleteWindow;
class FrontWindow;
class ResyncQuestion;
class SyncModel;

// The windows that tell of the continuous sync's trouble: the failed run's
// error dialog, the client's refusal to delete many items online (and its
// confirmation), and the question before a resync the client asked for.
// Each comes as the supervisor says so, or when the user asks for it. Every
// account has its own, made with its model: its windows answer with that
// account's intents and, while there are several accounts, name it.
class SyncAlerts {
public:
    // `main_window` answers the main window on screen (whichever account it
    // shows), else the one made, if any; `tray_shown` whether a tray shows
    // the program's icon; `account_label` the account's name for the
    // windows' titles ("" while it is the only one).
    SyncAlerts(SyncModel& model, FrontWindow& front, std::function<Gtk::Window*()> main_window,
               std::function<bool()> tray_shown, std::function<std::string()> account_label = {});
    ~SyncAlerts();
    SyncAlerts(const SyncAlerts&) = delete;
    SyncAlerts& operator=(const SyncAlerts&) = delete;

    // A notification's "Show": the window for the trouble that stands, if any.
    void show_details();
    // The window that explains the client's refusal to delete many items
    // online; with `confirm`, its second question over it.
    void show_big_delete_window(bool confirm = false);
    // The question before a resync the client asked for.
    void show_resync_question();

private:
    void on_state_changed(const SyncState& state);
    void on_sync_failed(int code, const std::string& output);
    void show_sync_error_dialog(int code, const std::string& output);
    // A failure that comes by itself raises a window only over the main
    // window on screen, or when nothing else would tell of it (no tray, no
    // notifications): a window out of nowhere while the user works
    // elsewhere helps nobody; the tray's attention state and the
    // notification's "Show" lead to the same explanation.
    bool may_raise_unasked() const;
    // The window goes behind the main window when it hides.
    void follow_main_window(Gtk::Window& window);
    std::string account_label() const;

    SyncModel& m_model;
    FrontWindow& m_front;
    std::function<Gtk::Window*()> m_main_window;
    std::function<bool()> m_tray_shown;
    std::function<std::string()> m_account_label;
    std::unique_ptr<Gtk::MessageDialog> m_error_dialog;
    std::unique_ptr<BigDeleteWindow> m_big_delete_window;
    // The refusal was shown: a state change within it shows it no more.
    bool m_big_delete_told = false;
    std::unique_ptr<ResyncQuestion> m_resync_question;
    bool m_resync_told = false;
    sigc::connection m_state_connection;
    sigc::connection m_failed_connection;
};

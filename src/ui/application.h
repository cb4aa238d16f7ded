#pragma once

#include <giomm/simpleactiongroup.h>
#include <gtkmm/application.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <map>
#include <memory>
#include <string>

#include "core/accounts.h"
#include "core/sync_model.h"

class BigDeleteWindow;
class ResyncQuestion;
class ErrorNotifier;
class MainWindow;
class TrayManager;
class OfflineSignInWindow;
class PreferencesWindow;
class SettingsWindow;
class StartupWindow;

// The one application object: owns the sync model, decides what a start
// shows, and connects the model to the windows. The model does the work and
// its intents are this application's actions ("app.sync", "app.quit", ...);
// this object only shows the windows they ask for (application*.cpp split by
// concern). The model is made when first needed: by the instance that runs,
// never by a start that only hands over to a running one.
class Application : public Gtk::Application {
public:
    static Glib::RefPtr<Application> create();
    ~Application() override;

    // The first account's model, which every window shows.
    SyncModel& model();
    Accounts& accounts();

    // ---- lifecycle (application.cpp)
    // Started with --daemon/-d: the user asked for no window at all.
    void set_daemon_mode(bool daemon);
    // Hides every window, lets the client stop gracefully, then quits.
    void request_quit();

    // ---- continuous sync (application_sync.cpp)
    // The first-run window's "Start Sync": the folder is chosen.
    void on_sync_started(const std::string& sync_dir);

    // ---- sign-in (application_login.cpp)
    void start_login_process(bool reauth);

    // ---- account removal (application_account.cpp)
    // The user answered the main window's questions: remove the account.
    void remove_account(bool delete_sync_dir);

protected:
    Application();
    void on_startup() override;
    void on_activate() override;

private:
    // ---- lifecycle (application.cpp)
    int on_local_options(const Glib::RefPtr<Glib::VariantDict>& options);
    void handle_shutdown();
    bool is_second_instance();
    void bring_to_front();
    void decide_startup();
    void start_with_main_window(const std::string& sync_dir);
    MainWindow& main_window(const std::string& sync_dir);
    void show_first_run_window();
    // hide_previous: the window in front so far is done with (a dialog
    // leaves it).
    void show_in_front(Gtk::Window& window, bool hide_previous = true);
    void show_main_window();
    void build_model();
    // A further account: its intents on the application (BASE.NAME), its
    // notifications and its share of the tray; `start` runs its client when
    // it is signed in, has a folder and its sync is on.
    void connect_further_account(SyncModel& model);
    void start_further_account(SyncModel& model);
    void notify_for(SyncModel& model);
    // Tells the tray the states of all accounts.
    void show_accounts_in_tray();
    // The window of the account `name` ("" the first), made when first
    // needed; one account's window shows at a time, in the same place.
    MainWindow& account_window(const std::string& name);
    void add_switcher(MainWindow& window, const std::string& name);
    void switch_to_account(const std::string& name);
    void remove_further_account(const std::string& name, bool delete_sync_dir);
    // ---- a new account (application_account.cpp)
    void show_account_addition();
    void on_account_chosen(const std::string& name, const std::string& by_hand);
    void on_added_account_step(const std::string& name, const SignInStep& step);
    void ask_added_account_folder();
    void on_added_account_folder(const std::string& typed);
    void abandon_added_account();
    void on_surface_asked(Intents::Surface surface);
    void show_error_details();
    void show_preferences();
    void notify_exclusion_changed(const std::string& relative, bool excluded);
    void connect_tray(TrayManager& trays);
    void on_state_changed(const SyncState& state);
    void hide_front_window();

    // ---- continuous sync (application_sync.cpp)
    void connect_supervisor();
    void show_sync_error_dialog(int code, const std::string& output);
    // A failure that comes by itself raises a window only over the main
    // window on screen, or when nothing else would tell of it (no tray, no
    // notifications): a window out of nowhere while the user works
    // elsewhere helps nobody; the tray's attention state and the
    // notification's "Show" lead to the same explanation.
    bool may_raise_unasked();
    void on_sync_failed(int code, const std::string& output);
    // The window that explains the client's refusal to delete many items
    // online; with `confirm`, its second question over it.
    void show_big_delete_window(bool confirm = false);
    // The question before a resync the client asked for.
    void show_resync_question();

    // ---- sign-in (application_login.cpp)
    void connect_sign_in();
    void show_sign_in_step(const SignInStep& step);
    void show_login_progress(const std::string& text);
    void show_sign_in_offline(const std::string& output);
    void show_login_error(const std::string& message);
    void hide_every_window();

    std::unique_ptr<Accounts> m_accounts;
    // What the tray's entries activate: every account's intents.
    Glib::RefPtr<Gio::SimpleActionGroup> m_tray_actions;
    // The notifications of the further accounts, by account name.
    std::map<std::string, std::unique_ptr<ErrorNotifier>> m_account_notifiers;
    bool m_daemon_mode = false;
    // The tray (StatusNotifierItem, else XEmbed) and the error notifications,
    // made with the main window; both observe the sync state.
    std::unique_ptr<TrayManager> m_trays;
    std::unique_ptr<ErrorNotifier> m_error_notifier;
    // The session's ways of ending the program: each quits as Quit does.
    std::unique_ptr<class TerminationSignals> m_termination_signals;
    std::unique_ptr<class DisplayLoss> m_display_loss;
    bool m_quitting = false;
    // The first activation has run the start-up; later ones come from a
    // second start of the program.
    bool m_activated = false;
    std::unique_ptr<MainWindow> m_main_window;
    // The further accounts' windows, by account name.
    std::map<std::string, std::unique_ptr<MainWindow>> m_account_windows;
    std::unique_ptr<SettingsWindow> m_first_run_window;
    std::unique_ptr<PreferencesWindow> m_preferences_window;
    std::unique_ptr<StartupWindow> m_startup_window;
    std::unique_ptr<OfflineSignInWindow> m_offline_window;
    std::unique_ptr<Gtk::MessageDialog> m_error_dialog;
    std::unique_ptr<BigDeleteWindow> m_big_delete_window;
    // The refusal was shown: a state change within it shows it no more.
    bool m_big_delete_told = false;
    std::unique_ptr<ResyncQuestion> m_resync_question;
    std::unique_ptr<class AddAccountWindow> m_add_account_window;
    // The account being added, by name, until its folder is chosen.
    std::string m_adding;
    bool m_resync_told = false;
    // The window in front for the user right now, if any.
    Gtk::Window* m_front_window = nullptr;
};

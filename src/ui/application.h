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
#include "ui/front_window.h"

class ErrorNotifier;
class MainWindow;
class TrayManager;
class PreferencesWindow;
class SettingsWindow;
class AccountAlerts;

// The one application object: owns the sync model, decides what a start
// shows, and connects the model to the windows. The model does the work and
// its intents are this application's actions ("app.sync", "app.quit", ...);
// this object only shows the windows they ask for, every account's sign-in
// windows and its sync's trouble through AccountAlerts and a further
// account's addition through AccountAddition. The
// models are made when first needed: by the instance that runs, never by a
// start that only hands over to a running one.
class Application : public Gtk::Application {
public:
    static Glib::RefPtr<Application> create();
    ~Application() override;

    // The first account's model, which every window shows.
    SyncModel& model();
    Accounts& accounts();

    // Started with --daemon/-d: the user asked for no window at all.
    void set_daemon_mode(bool daemon);
    // Hides every window, lets the client stop gracefully, then quits.
    void request_quit();

    // The first-run window's "Start Sync": the folder is chosen.
    void on_sync_started(const std::string& sync_dir);

    void start_login_process(bool reauth);

    // The user answered the main window's questions: remove the account.
    void remove_account(bool delete_sync_dir);

protected:
    Application();
    void on_startup() override;
    void on_activate() override;

private:
    int on_local_options(const Glib::RefPtr<Glib::VariantDict>& options);
    void handle_shutdown();
    bool is_second_instance();
    void bring_to_front();
    void decide_startup();
    void start_with_main_window(const std::string& sync_dir);
    MainWindow& main_window(const std::string& sync_dir);
    void show_first_run_window();
    void show_main_window();
    // The main window on screen, whichever account it shows, else the first
    // account's, if made.
    Gtk::Window* main_window_on_screen();
    void build_model();
    // A further account: its intents on the application (BASE.NAME), its
    // windows (AccountAlerts), its sign-in again when its token is refused,
    // its notifications and its share of the tray; `start` runs its client
    // when it is signed in, has a folder and its sync is on.
    void connect_further_account(SyncModel& model);
    void connect_entry_shown(SyncModel& model);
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
    void on_surface_asked(Intents::Surface surface);
    void show_error_details();
    // With the client options of the account `account` ("" the first).
    void show_preferences(const std::string& account = "");
    void notify_exclusion_changed(const std::string& relative, bool excluded);
    void connect_tray(TrayManager& trays);
    void on_state_changed(const SyncState& state);
    void connect_supervisor();
    void connect_sign_in();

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
    // The entries' states for file managers, beside the actions on the bus.
    std::unique_ptr<class FileStatesService> m_file_states;
    std::unique_ptr<class SidebarAccounts> m_sidebar_accounts;
    bool m_quitting = false;
    // The first activation has run the start-up; later ones come from a
    // second start of the program.
    bool m_activated = false;
    std::unique_ptr<MainWindow> m_main_window;
    // The further accounts' windows, by account name.
    std::map<std::string, std::unique_ptr<MainWindow>> m_account_windows;
    std::unique_ptr<SettingsWindow> m_first_run_window;
    std::unique_ptr<PreferencesWindow> m_preferences_window;
    // What stayed on the disk after an account's removal.
    std::unique_ptr<Gtk::MessageDialog> m_removal_notice;
    FrontWindow m_front;
    std::unique_ptr<class AccountAddition> m_account_addition;
    // Every account's sign-in and sync windows: made with its model, gone
    // before it.
    std::unique_ptr<AccountAlerts> m_alerts;
};

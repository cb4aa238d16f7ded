#pragma once

#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <glibmm/iochannel.h>
#include <glibmm/threads.h>

#include <memory>
#include <string>

#include "core/settings.h"

class Nimbrel;
class SignInBrowser;

// The one application object: owns the settings, the client processes and the
// start-up decision. Its operations are split by concern over application*.cpp.
class Application : public Gtk::Application {
public:
    static Glib::RefPtr<Application> create();
    ~Application() override;

    // ---- lifecycle and settings (application.cpp)
    void set_daemon_mode(bool daemon);
    void handle_shutdown();
    std::string get_sync_dir();
    bool are_notifications_enabled();
    void toggle_notifications();
    bool is_autostart_enabled();
    void toggle_autostart();
    Settings& settings() { return m_settings; }

    // ---- client executable, stray clients, continuous sync (application_sync.cpp)
    std::string get_onedrive_cli_path();
    void kill_existing_onedrive_processes();
    void on_sync_started(const std::string& sync_dir);
    void launch_sync_process(const std::string& sync_dir, bool resync);
    void toggle_sync();
    bool is_sync_running();
    void quit_sync_process();

    // ---- sign-in (application_login.cpp, application_token.cpp)
    std::string generate_pkce_verifier();
    std::string compute_pkce_challenge(const std::string& verifier);
    std::string extract_url_param(const std::string& url, const std::string& name);
    void do_token_exchange(const std::string& redirect_url, int login_instance);
    void start_login_process(bool reauth);
    void on_auth_response_url_captured(const std::string& url);
    void on_login_successful();

    // ---- account removal (application_account.cpp)
    void remove_account(bool delete_sync_dir);
    // Started with --daemon/-d: the user asked for no window at all.
    bool is_daemon_mode() const;

protected:
    Application();
    void on_startup() override;
    void on_activate() override;

private:
    // ---- private helpers of the lifecycle (application.cpp)
    int on_local_options(const Glib::RefPtr<Glib::VariantDict>& options);
    void decide_startup();
    void start_with_main_window(const std::string& sync_dir);
    void show_first_run_window();

    // ---- private helpers of the sync supervisor (application_sync.cpp)
    struct SyncRun;
    void on_sync_output(SyncRun& run, const std::string& chunk);
    void on_sync_run_exited(std::shared_ptr<SyncRun> run, int code);
    void on_sync_output_closed(const std::shared_ptr<SyncRun>& run);
    void judge_sync_end_when_complete(const std::shared_ptr<SyncRun>& run);
    void handle_sync_exit(const std::shared_ptr<SyncRun>& run);
    void report_sync_stopped();
    void show_sync_error_dialog(int code, const std::string& output);

    // ---- private helpers of sign-in (application_login.cpp, application_token.cpp)
    struct LoginClient;
    void on_login_output(const std::shared_ptr<LoginClient>& client, const std::string& chunk);
    void on_login_client_exit_reported(const std::shared_ptr<LoginClient>& client, int exit_code);
    void judge_login_client_when_done(const std::shared_ptr<LoginClient>& client);
    void judge_login_exit(int exit_code, bool reauth, int login_instance);
    void show_sign_in_window(const std::string& url, int login_instance);
    void on_sign_in_window_hidden(int login_instance);
    void show_login_progress(const std::string& text);
    void hand_redirect_to_client(const std::string& uri);
    void terminate_login_client();
    void on_token_saved(int login_instance);
    void fail_login(const std::string& message);

    // ---- private helpers of account removal (application_account.cpp)

    // ---- data members shared by all of the above
    bool m_daemon_mode = false;
    Settings m_settings;
    Gtk::Window* m_current_window = nullptr;
    Nimbrel* m_main_window = nullptr;
    int m_login_instance = 0;
    bool m_redirect_captured = false;
    Glib::Threads::Mutex m_login_mutex;
    std::string m_login_output;
    Glib::RefPtr<Glib::IOChannel> m_login_stdin;
    int m_login_pid = 0;
    int m_sync_process_pid = 0;
    bool m_sync_stop_requested = false;
    sigc::connection m_sync_output_connection;
    std::string m_code_verifier;
    std::string m_client_id;
    std::string m_redirect_uri;
    bool m_gui_token_saved = false;

    // ---- further state of the sync supervisor
    // The run that m_sync_process_pid and m_sync_output_connection belong to;
    // it stays until its end has been handled, even after a stop.
    std::shared_ptr<SyncRun> m_sync_run;

    // ---- further state of sign-in
    std::shared_ptr<LoginClient> m_login_client;
    Gtk::Window* m_login_startup_window = nullptr;
    std::shared_ptr<SignInBrowser> m_sign_in_browser;
};

#include "ui/application.h"

#include "core/child_process.h"
#include "core/client.h"
#include "core/client_files.h"
#include "core/login_output.h"
#include "ui/oauth_window.h"
#include "ui/settings_window.h"
#include "ui/startup_window.h"

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include <iostream>
#include <optional>

namespace {

// Numbers every login attempt; callbacks of an older attempt see a number
// that is no longer current and do nothing.
int global_login_instance = 0;

constexpr char login_error_title[] = "Login Error";
constexpr char processing_text[] = "Processing login...";
constexpr char completing_text[] = "Completing login, please wait...";
constexpr char finalizing_text[] = "Finalizing login, please wait...";

}  // namespace

// One login client of one attempt. Its end comes once both its exit and the
// end of its output are in, so the judgement always sees its last words.
struct Application::LoginClient {
    int instance = 0;
    bool reauth = false;
    bool url_found = false;
    std::shared_ptr<ChildProcess> process;
};

void Application::start_login_process(bool reauth)
{
    m_login_instance = ++global_login_instance;
    const int instance = m_login_instance;

    m_redirect_captured = false;
    m_gui_token_saved = false;
    m_code_verifier.clear();
    m_client_id.clear();
    m_redirect_uri.clear();

    auto* startup = new StartupWindow();
    startup->set_loading_text(processing_text);
    add_window(*startup);
    startup->show_all();
    m_current_window = startup;
    m_login_startup_window = startup;

    m_login_output.clear();

    ChildOptions options = m_client->login_options(reauth);
    std::cout << "DEBUG: Login command: " << Client::describe(options.argv) << std::endl;

    auto client = std::make_shared<LoginClient>();
    client->instance = instance;
    client->reauth = reauth;
    m_login_client = client;

    client->process = ChildProcess::start(
        std::move(options), [this, client](const std::string& chunk) { on_login_output(client, chunk); },
        [this, client](const ChildEnd& end) { on_login_client_ended(client, end); });
}

void Application::on_login_output(const std::shared_ptr<LoginClient>& client, const std::string& chunk)
{
    std::cout << "[CLI Output]: " << chunk;
    if (chunk.empty() || chunk.back() != '\n')
        std::cout << '\n';
    std::cout << std::flush;

    // A client of an older attempt must not mix its words into this one's.
    if (client->instance != m_login_instance)
        return;
    m_login_output += chunk;
    if (client->url_found)
        return;
    std::optional<std::string> found = login::find_authorize_url(m_login_output);
    if (!found)
        return;
    client->url_found = true;
    std::cout << "DEBUG: Authentication URL detected in CLI output." << std::endl;

    std::string url = *found;
    if (!login::has_code_challenge(url)) {
        m_code_verifier = generate_pkce_verifier();
        url = login::with_code_challenge(url, compute_pkce_challenge(m_code_verifier));
        m_client_id = extract_url_param(url, "client_id");
        m_redirect_uri = extract_url_param(url, "redirect_uri");
        std::cout << "DEBUG: PKCE added to authorize URL." << std::endl;
    }
    const int instance = client->instance;
    Glib::signal_idle().connect_once([this, url, instance] { show_sign_in_window(url, instance); },
                                     Glib::PRIORITY_DEFAULT_IDLE);
}

void Application::on_login_client_ended(const std::shared_ptr<LoginClient>& client, const ChildEnd& end)
{
    // Its stop, if any, is over; the process is let go of with the attempt.
    client->process.reset();
    if (!end.started) {
        if (client->instance != m_login_instance)
            return;
        std::cerr << "ERROR: Could not start the client: " << end.error << std::endl;
        fail_login("Login failed.\n\nThe OneDrive client could not be started: " + end.error);
        return;
    }
    judge_login_exit(end.exit_code, client->reauth, client->instance);
}

void Application::judge_login_exit(int exit_code, bool reauth, int login_instance)
{
    if (login_instance != m_login_instance)
        return;
    if (m_gui_token_saved) {
        // The client ended because the program saved the token and stopped it.
        m_gui_token_saved = false;
        return;
    }
    if (m_current_window) {
        Gtk::Window* window = m_current_window;
        m_current_window = nullptr;
        window->hide();
    }
    if (exit_code == 0 && client_files::token_file_readable()) {
        on_login_successful();
        return;
    }
    if (!reauth && (login::asks_for_reauth(m_login_output) || Client::rejects_display_quota(m_login_output))) {
        std::cout << "DEBUG: Login failed with reauth requirement. Retrying with --reauth..." << std::endl;
        start_login_process(true);
        return;
    }
    fail_login("Login failed.\n\nExit Code: " + std::to_string(exit_code) + "\n\nClient Output:\n" +
               m_login_output);
}

void Application::show_sign_in_window(const std::string& url, int login_instance)
{
    if (login_instance != m_login_instance)
        return;
    if (m_current_window)
        m_current_window->hide();

    auto* window = new OAuthWindow();
    window->signal_url_captured().connect(sigc::mem_fun(*this, &Application::on_auth_response_url_captured));
    window->signal_hide().connect([this, login_instance] { on_sign_in_window_hidden(login_instance); }, true);
    add_window(*window);
    window->load_url(url);
    window->show_all();
    window->present();
    m_current_window = window;
}

void Application::on_sign_in_window_hidden(int login_instance)
{
    if (login_instance != m_login_instance || m_redirect_captured)
        return;
    // The user closed the window without signing in.
    m_login_instance = -1;
    quit_when_clients_gone();
}

void Application::on_auth_response_url_captured(const std::string& url)
{
    if (m_redirect_captured)
        return;
    m_redirect_captured = true;
    const std::string uri = login::trim(url);
    std::cout << "DEBUG: Captured Redirect URI: " << login::without_query(uri) << std::endl;

    if (!m_code_verifier.empty()) {
        std::cout << "DEBUG: Using GUI PKCE token exchange." << std::endl;
        show_login_progress(completing_text);
        do_token_exchange(uri, m_login_instance);
        return;
    }
    show_login_progress(finalizing_text);
    hand_redirect_to_client(uri);
}

void Application::hand_redirect_to_client(const std::string& uri)
{
    if (!m_login_client || !m_login_client->process)
        return;
    std::cout << "DEBUG: Sending Redirect URI to CLI stdin." << std::endl;
    // The pipe keeps the line until the client reads it.
    if (!m_login_client->process->write_line(uri)) {
        // The client has gone; its end is judged as usual.
        std::cerr << "ERROR: Could not send the redirect URI to the client." << std::endl;
    }
}

void Application::show_login_progress(const std::string& text)
{
    // The sign-in window hides itself after a capture; the attempt's startup
    // window says what is going on meanwhile, so the user is never left with
    // no window at all.
    auto* startup = dynamic_cast<StartupWindow*>(m_login_startup_window);
    if (!startup)
        return;
    startup->set_loading_text(text);
    // gtkmm takes a window out of the application when it is hidden, as this
    // one was when the sign-in window appeared: register it again, so that
    // "hide every window" reaches it.
    add_window(*startup);
    startup->show_all();
    startup->present();
    m_current_window = startup;
}

void Application::terminate_login_client()
{
    // The process group: the client and whatever it started, SIGKILL after a
    // grace, never once the client has been reaped.
    if (!m_login_client || !m_login_client->process || !m_login_client->process->running())
        return;
    m_login_client->process->stop();
    m_stopping_clients.push_back(m_login_client->process);
}

void Application::fail_login(const std::string& message)
{
    if (m_current_window) {
        Gtk::Window* window = m_current_window;
        m_current_window = nullptr;
        window->hide();
    }
    Gtk::MessageDialog dialog(login_error_title, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    dialog.set_secondary_text(message, false);
    dialog.run();
    quit();
}

void Application::on_login_successful()
{
    m_settings.set_logged_in(true);
    for (Gtk::Window* window : get_windows())
        window->hide();
    m_current_window = nullptr;

    auto* settings = new SettingsWindow(m_settings);
    settings->signal_sync_started().connect(sigc::mem_fun(*this, &Application::on_sync_started));
    add_window(*settings);
    settings->show();
    m_current_window = settings;
}

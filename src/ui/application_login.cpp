#include "ui/application.h"

#include "core/child_process.h"
#include "core/client_files.h"
#include "core/login_output.h"
#include "core/main_loop_task.h"
#include "core/sign_in_browser.h"
#include "ui/settings_window.h"
#include "ui/startup_window.h"

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

namespace {

// Numbers every login attempt; callbacks of an older attempt see a number
// that is no longer current and do nothing.
int global_login_instance = 0;

constexpr char login_error_title[] = "Login Error";
constexpr char processing_text[] = "Processing login...";
constexpr char completing_text[] = "Completing login, please wait...";
constexpr char finalizing_text[] = "Finalizing login, please wait...";

// The client exits once it has printed its last words, so they are all in the
// pipe by then; if something the client left behind keeps the pipe open, the
// exit is judged on what has arrived after this long.
constexpr unsigned output_drain_limit_ms = 5000;

// The pipe keeps the line until the client reads it; the pause only gives a
// slow client time to reach its prompt. It blocks the main loop: keep it short.
constexpr auto stdin_write_delay = std::chrono::milliseconds(500);

// Writing to a client that has just died must not end the program with
// SIGPIPE. GDBus ignores the signal for the whole process once the application
// is on a session bus, but without one nothing does: the signal is held back
// for this thread while the write runs, and a pending one is taken away before
// it is let through again.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_saved);
    }
    ~SigpipeBlock()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_was_pending && sigismember(&pending, SIGPIPE) == 1) {
            timespec no_wait{0, 0};
            sigtimedwait(&m_sigpipe, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_sigpipe{};
    sigset_t m_saved{};
    bool m_was_pending = false;
};

}  // namespace

// One login client of one attempt. Its end is judged once both its exit has
// been reported and its output has been read to the end, so the judgement
// always sees the client's last words.
struct Application::LoginClient {
    int instance = 0;
    bool reauth = false;
    bool url_found = false;
    // Set on the waiter thread as soon as the client has been reaped: from then
    // on its process id may belong to someone else.
    std::atomic<bool> exited{false};
    std::optional<int> exit_code;
    bool output_closed = false;
    bool judged = false;
    sigc::connection drain_timeout;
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
    m_login_pid = 0;
    m_login_stdin.reset();

    auto* startup = new StartupWindow();
    startup->set_loading_text(processing_text);
    add_window(*startup);
    startup->show_all();
    m_current_window = startup;
    m_login_startup_window = startup;

    {
        Glib::Threads::Mutex::Lock lock(m_login_mutex);
        m_login_output.clear();
    }

    const std::string command = login::client_command(get_onedrive_cli_path(), reauth);
    std::cout << "DEBUG: Login command: " << command << std::endl;

    auto client = std::make_shared<LoginClient>();
    client->instance = instance;
    client->reauth = reauth;
    m_login_client = client;

    launch_process(
        command, [this, client](const std::string& chunk) { on_login_output(client, chunk); },
        [this, client](int exit_code) {
            client->exited = true;
            post_to_main_loop([this, client, exit_code] { on_login_client_exit_reported(client, exit_code); },
                              G_PRIORITY_DEFAULT);
        },
        &m_login_stdin, &m_login_pid, nullptr,
        [this, client] {
            client->output_closed = true;
            judge_login_client_when_done(client);
        });
}

void Application::on_login_output(const std::shared_ptr<LoginClient>& client, const std::string& chunk)
{
    Glib::Threads::Mutex::Lock lock(m_login_mutex);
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

void Application::on_login_client_exit_reported(const std::shared_ptr<LoginClient>& client, int exit_code)
{
    // The runner has reaped the client: nothing may be signalled through its id.
    if (client == m_login_client)
        m_login_pid = 0;
    client->exit_code = exit_code;
    if (!client->output_closed)
        client->drain_timeout = Glib::signal_timeout().connect(
            [this, client] {
                client->output_closed = true;
                judge_login_client_when_done(client);
                return false;
            },
            output_drain_limit_ms);
    judge_login_client_when_done(client);
}

void Application::judge_login_client_when_done(const std::shared_ptr<LoginClient>& client)
{
    if (client->judged || !client->exit_code || !client->output_closed)
        return;
    client->judged = true;
    client->drain_timeout.disconnect();
    judge_login_exit(*client->exit_code, client->reauth, client->instance);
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
    // The sign-in page goes with the client, which counts as giving it up.
    if (m_sign_in_browser)
        m_sign_in_browser->close();
    if (exit_code == 0 && client_files::token_file_readable()) {
        on_login_successful();
        return;
    }
    if (!reauth && (login::asks_for_reauth(m_login_output) || login::rejects_display_quota(m_login_output))) {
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
    m_current_window = nullptr;

    // The page shows in a program of its own, so that this one never maps
    // WebKit; a window of an older attempt goes with its browser.
    m_sign_in_browser = std::make_shared<SignInBrowser>();
    m_sign_in_browser->signal_redirect_captured().connect(
        sigc::mem_fun(*this, &Application::on_auth_response_url_captured));
    m_sign_in_browser->signal_closed().connect([this, login_instance] { on_sign_in_window_hidden(login_instance); });
    m_sign_in_browser->signal_failed().connect([this, login_instance](const std::string& reason) {
        if (login_instance != m_login_instance)
            return;
        // No window to sign in with: the attempt is over, and the client
        // waiting for a redirect with it.
        m_login_instance = -1;
        terminate_login_client();
        fail_login("Could not show the sign-in page.\n\n" + reason);
    });
    m_sign_in_browser->start(url);
}

void Application::on_sign_in_window_hidden(int login_instance)
{
    if (login_instance != m_login_instance || m_redirect_captured)
        return;
    // The user closed the window without signing in.
    m_login_instance = -1;
    terminate_login_client();
    quit();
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
    if (!m_login_stdin)
        return;
    std::cout << "DEBUG: Sending Redirect URI to CLI stdin." << std::endl;
    std::this_thread::sleep_for(stdin_write_delay);
    const std::string line = uri + "\n";
    try {
        SigpipeBlock no_sigpipe;
        gsize written = 0;
        m_login_stdin->write(line.data(), static_cast<gssize>(line.size()), written);
        m_login_stdin->flush();
    } catch (const Glib::Error& error) {
        // The client has gone; its exit is judged as usual.
        std::cerr << "ERROR: Could not send the redirect URI to the client: " << error.what() << std::endl;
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
    // The process group: the client and whatever it started, never an id the
    // runner has already reaped and the system may have handed out again.
    if (m_login_pid > 0 && m_login_client && !m_login_client->exited)
        ::kill(-m_login_pid, SIGTERM);
    m_login_pid = 0;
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

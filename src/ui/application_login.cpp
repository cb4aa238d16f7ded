#include "ui/application.h"

#include "core/sign_in_browser.h"
#include "ui/offline_sign_in_window.h"
#include "ui/settings_window.h"
#include "ui/startup_window.h"

#include <glib/gi18n.h>
#include <glibmm/main.h>

#include <iostream>

namespace {

constexpr const char* login_error_title = N_("Login Error");

}  // namespace

void Application::connect_login_flow()
{
    LoginFlow& login = model().login();
    login.signal_show_url().connect(sigc::mem_fun(*this, &Application::show_sign_in_window));
    login.signal_progress().connect(sigc::mem_fun(*this, &Application::show_login_progress));
    login.signal_succeeded().connect(sigc::mem_fun(*this, &Application::on_login_successful));
    login.signal_failed().connect(sigc::mem_fun(*this, &Application::fail_login));
    login.signal_offline().connect(sigc::mem_fun(*this, &Application::show_sign_in_offline));
    // Closed as if by the user: the sign-in is given up.
    login.signal_abandoned().connect([this] {
        if (m_sign_in_browser && m_sign_in_browser->is_open())
            m_sign_in_browser->close();
        else
            request_quit();
    });
    login.signal_retrying().connect([this] {
        if (m_offline_window)
            m_offline_window->set_trying(true);
    });
}

// No raw dump and no quit: the flow tries again when the network is back.
void Application::show_sign_in_offline(const std::string& output)
{
    if (!m_offline_window) {
        m_offline_window = std::make_unique<OfflineSignInWindow>();
        m_offline_window->signal_try_again().connect([this] { model().login().try_again(); });
        m_offline_window->signal_quit().connect(sigc::mem_fun(*this, &Application::request_quit));
    }
    m_offline_window->set_client_output(output);
    m_offline_window->set_trying(false);
    show_in_front(*m_offline_window);
}

// The progress window comes first, when the intent says the sign-in begins.
void Application::start_login_process(bool reauth) { model().intents().start_sign_in(reauth); }

// The small window that says what the sign-in is doing while no page shows.
void Application::show_login_progress(const std::string& text)
{
    if (!m_startup_window)
        m_startup_window = std::make_unique<StartupWindow>();
    m_startup_window->set_loading_text(text);
    // The main window stays where it is: only the sign-in's own windows
    // take each other's place.
    const bool previous_is_sign_in = m_front_window && m_front_window == m_offline_window.get();
    show_in_front(*m_startup_window, previous_is_sign_in);
}

// The page shows in a program of its own, so that this one never maps
// WebKit; the page of an earlier attempt goes with its browser, quietly.
void Application::show_sign_in_window(const std::string& url)
{
    if (m_front_window && (m_front_window == m_startup_window.get() || m_front_window == m_offline_window.get()))
        hide_front_window();
    m_sign_in_done = false;
    m_sign_in_browser = std::make_unique<SignInBrowser>();
    m_sign_in_browser->signal_redirect_captured().connect([this](const std::string& captured) {
        m_sign_in_done = true;
        model().login().redirect_captured(captured);
    });
    // With the program's own challenge the page exchanges the code itself,
    // so that this process never maps the HTTP and TLS libraries.
    m_sign_in_browser->signal_exchange_started().connect([this](const std::string& address) {
        m_sign_in_done = true;
        model().login().exchange_started(address);
    });
    m_sign_in_browser->signal_token_saved().connect([this] { model().login().token_saved(); });
    m_sign_in_browser->signal_exchange_failed().connect([this](const std::string& message) {
        m_sign_in_done = true;
        model().login().exchange_failed(message);
    });
    m_sign_in_browser->signal_closed().connect(sigc::mem_fun(*this, &Application::on_sign_in_window_hidden));
    m_sign_in_browser->signal_failed().connect([this](const std::string& reason) {
        // No page to sign in with: the attempt is over, and the client
        // waiting for a redirect with it.
        m_sign_in_done = true;
        model().login().cancel();
        fail_login(_("Could not show the sign-in page.") + std::string("\n\n") + reason);
    });
    m_sign_in_browser->start(url, model().login().own_exchange());
}

// The sign-in page goes with the attempt, whichever way it ended.
void Application::close_sign_in_page()
{
    m_sign_in_done = true;
    if (m_sign_in_browser)
        m_sign_in_browser->close();
}

void Application::on_sign_in_window_hidden()
{
    if (m_sign_in_done || m_quitting)
        return;
    // The user closed the window without signing in.
    std::cout << "DEBUG: The sign-in window was closed before signing in." << std::endl;
    request_quit();
}

void Application::fail_login(const std::string& message)
{
    close_sign_in_page();
    for (Gtk::Window* window : get_windows())
        window->hide();
    m_front_window = nullptr;
    m_error_dialog = std::make_unique<Gtk::MessageDialog>(_(login_error_title), false, Gtk::MESSAGE_ERROR,
                                                          Gtk::BUTTONS_OK, true);
    m_error_dialog->set_secondary_text(message, false);
    m_error_dialog->signal_response().connect([this](int) { request_quit(); });
    show_in_front(*m_error_dialog);
}

void Application::on_login_successful()
{
    close_sign_in_page();
    for (Gtk::Window* window : get_windows())
        window->hide();
    m_front_window = nullptr;
    show_first_run_window();
}

#include "ui/application.h"

#include "ui/oauth_window.h"
#include "ui/offline_sign_in_window.h"
#include "ui/settings_window.h"
#include "ui/startup_window.h"

#include <glibmm/main.h>

#include <iostream>

namespace {

constexpr char login_error_title[] = "Login Error";
constexpr char processing_text[] = "Processing login...";

}  // namespace

void Application::connect_login_flow()
{
    LoginFlow& login = m_model.login();
    login.signal_show_url().connect(sigc::mem_fun(*this, &Application::show_sign_in_window));
    login.signal_progress().connect(sigc::mem_fun(*this, &Application::show_login_progress));
    login.signal_succeeded().connect(sigc::mem_fun(*this, &Application::on_login_successful));
    login.signal_failed().connect(sigc::mem_fun(*this, &Application::fail_login));
    login.signal_offline().connect(sigc::mem_fun(*this, &Application::show_sign_in_offline));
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
        m_offline_window->signal_try_again().connect([this] { m_model.login().try_again(); });
        m_offline_window->signal_quit().connect(sigc::mem_fun(*this, &Application::request_quit));
    }
    m_offline_window->set_client_output(output);
    m_offline_window->set_trying(false);
    show_in_front(*m_offline_window);
}

void Application::start_login_process(bool reauth)
{
    show_login_progress(processing_text);
    m_model.login().start(reauth);
}

// The small window that says what the sign-in is doing while no page shows.
void Application::show_login_progress(const std::string& text)
{
    if (!m_startup_window)
        m_startup_window = std::make_unique<StartupWindow>();
    m_startup_window->set_loading_text(text);
    // The main window stays where it is: only the sign-in's own windows
    // take each other's place.
    const bool previous_is_sign_in = m_front_window && m_front_window == m_sign_in_window.get();
    show_in_front(*m_startup_window, previous_is_sign_in);
}

void Application::show_sign_in_window(const std::string& url)
{
    // A page of an earlier attempt is replaced, never stacked.
    m_sign_in_done = true;
    if (m_sign_in_window)
        m_sign_in_window->hide();
    m_sign_in_done = false;
    m_sign_in_window = std::make_unique<OAuthWindow>();
    m_sign_in_window->signal_url_captured().connect([this](const std::string& captured) {
        m_sign_in_done = true;
        m_model.login().redirect_captured(captured);
    });
    m_sign_in_window->signal_hide().connect(sigc::mem_fun(*this, &Application::on_sign_in_window_hidden), true);
    m_sign_in_window->load_url(url);
    show_in_front(*m_sign_in_window);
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
    m_sign_in_done = true;
    for (Gtk::Window* window : get_windows())
        window->hide();
    m_front_window = nullptr;
    m_error_dialog = std::make_unique<Gtk::MessageDialog>(login_error_title, false, Gtk::MESSAGE_ERROR,
                                                          Gtk::BUTTONS_OK, true);
    m_error_dialog->set_secondary_text(message, false);
    m_error_dialog->signal_response().connect([this](int) { request_quit(); });
    show_in_front(*m_error_dialog);
}

void Application::on_login_successful()
{
    m_model.settings().set_logged_in(true);
    m_sign_in_done = true;
    for (Gtk::Window* window : get_windows())
        window->hide();
    m_front_window = nullptr;
    show_first_run_window();
}

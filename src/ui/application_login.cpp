#include "ui/application.h"

#include "ui/offline_sign_in_window.h"
#include "ui/startup_window.h"

#include <glib/gi18n.h>

namespace {

constexpr const char* login_error_title = N_("Login Error");

}  // namespace

// The sign-in decides; this only shows the windows its steps ask for.
void Application::connect_sign_in()
{
    model().sign_in().signal_step().connect(sigc::mem_fun(*this, &Application::show_sign_in_step));
}

void Application::show_sign_in_step(const SignInStep& step)
{
    using Kind = SignInStep::Kind;
    switch (step.kind) {
    case Kind::progress:
        show_login_progress(step.text);
        return;
    case Kind::page_shown:
        // The page is the sign-in program's own window: the windows that
        // stood for it go.
        if (m_front_window && (m_front_window == m_startup_window.get() || m_front_window == m_offline_window.get()))
            hide_front_window();
        return;
    case Kind::offline:
        show_sign_in_offline(step.text);
        return;
    case Kind::retrying:
        if (m_offline_window)
            m_offline_window->set_trying(true);
        return;
    case Kind::given_up:
        request_quit();
        return;
    case Kind::failed:
        show_login_error(step.text);
        return;
    case Kind::succeeded:
        hide_every_window();
        show_first_run_window();
        return;
    }
}

// No raw dump and no quit: the sign-in tries again when the network is back.
void Application::show_sign_in_offline(const std::string& output)
{
    if (!m_offline_window) {
        m_offline_window = std::make_unique<OfflineSignInWindow>();
        // Its buttons are the intents every other surface uses.
        m_offline_window->signal_try_again().connect([this] { model().intents().activate(Intents::sign_in); });
        m_offline_window->signal_quit().connect([this] { model().intents().activate(Intents::quit); });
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

void Application::show_login_error(const std::string& message)
{
    hide_every_window();
    m_error_dialog = std::make_unique<Gtk::MessageDialog>(_(login_error_title), false, Gtk::MESSAGE_ERROR,
                                                          Gtk::BUTTONS_OK, true);
    m_error_dialog->set_secondary_text(message, false);
    m_error_dialog->signal_response().connect([this](int) { request_quit(); });
    show_in_front(*m_error_dialog);
}

void Application::hide_every_window()
{
    for (Gtk::Window* window : get_windows())
        window->hide();
    m_front_window = nullptr;
}

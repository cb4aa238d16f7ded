#include "ui/sign_in_windows.h"

#include <glib/gi18n.h>

#include "core/sync_model.h"
#include "ui/front_window.h"
#include "ui/offline_sign_in_window.h"
#include "ui/startup_window.h"

namespace {

constexpr const char* login_error_title = N_("Login Error");

}  // namespace

SignInWindows::SignInWindows(SyncModel& model, FrontWindow& front) : m_model(model), m_front(front)
{
    m_step_connection = m_model.sign_in().signal_step().connect(sigc::mem_fun(*this, &SignInWindows::show_step));
}

SignInWindows::~SignInWindows() { m_step_connection.disconnect(); }

void SignInWindows::show_step(const SignInStep& step)
{
    using Kind = SignInStep::Kind;
    switch (step.kind) {
    case Kind::progress:
        show_progress(step.text);
        return;
    case Kind::page_shown:
        // The page is the sign-in program's own window: the windows that
        // stood for it go.
        if (own_window_in_front())
            m_front.hide();
        return;
    case Kind::offline:
        show_offline(step.text);
        return;
    case Kind::retrying:
        if (m_offline_window)
            m_offline_window->set_trying(true);
        return;
    case Kind::given_up:
        m_quit.emit();
        return;
    case Kind::failed:
        show_error(step.text);
        return;
    case Kind::succeeded:
        m_signed_in.emit();
        return;
    }
}

bool SignInWindows::own_window_in_front() const
{
    return m_front.is(m_startup_window.get()) || m_front.is(m_offline_window.get());
}

// No raw dump and no quit: the sign-in tries again when the network is back.
// Its buttons are the intents every other surface uses.
void SignInWindows::show_offline(const std::string& output)
{
    if (!m_offline_window) {
        m_offline_window = std::make_unique<OfflineSignInWindow>();
        m_offline_window->signal_try_again().connect([this] { m_model.intents().activate(Intents::sign_in); });
        m_offline_window->signal_quit().connect([this] { m_model.intents().activate(Intents::quit); });
    }
    m_offline_window->set_client_output(output);
    m_offline_window->set_trying(false);
    m_front.show(*m_offline_window);
}

// The small window that says what the sign-in is doing while no page shows.
void SignInWindows::show_progress(const std::string& text)
{
    if (!m_startup_window)
        m_startup_window = std::make_unique<StartupWindow>();
    m_startup_window->set_loading_text(text);
    // The main window stays where it is: only the sign-in's own windows
    // take each other's place.
    m_front.show(*m_startup_window, m_front.is(m_offline_window.get()));
}

void SignInWindows::show_error(const std::string& message)
{
    m_front.hide_all();
    m_error_dialog = std::make_unique<Gtk::MessageDialog>(_(login_error_title), false, Gtk::MESSAGE_ERROR,
                                                          Gtk::BUTTONS_OK, true);
    m_error_dialog->set_secondary_text(message, false);
    m_error_dialog->signal_response().connect([this](int) { m_quit.emit(); });
    m_front.show(*m_error_dialog);
}

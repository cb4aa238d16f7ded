#include "ui/sign_in_windows.h"

#include <glib/gi18n.h>

#include "core/account_entry.h"
#include "core/sync_model.h"
#include "ui/front_window.h"
#include "ui/offline_sign_in_window.h"
#include "ui/startup_window.h"

namespace {

constexpr const char* program_title = "Nimbrel";
// A further account's sign-in that waits for the network is put off, not the
// program ended: the other accounts go on.
constexpr const char* put_off_label = N_("Not Now");

}  // namespace

SignInWindows::SignInWindows(SyncModel& model, FrontWindow& front, Ending ending,
                             std::function<std::string()> account_label, std::function<bool()> being_added)
    : m_model(model),
      m_front(front),
      m_ending(ending),
      m_account_label(std::move(account_label)),
      m_being_added(std::move(being_added))
{
    m_step_connection = m_model.sign_in().signal_step().connect(sigc::mem_fun(*this, &SignInWindows::show_step));
}

SignInWindows::~SignInWindows()
{
    m_step_connection.disconnect();
    // The front may not keep pointing at a window that goes with this.
    if (own_window_in_front() || m_front.is(m_error_dialog.get()))
        m_front.set(nullptr);
}

std::string SignInWindows::account_label() const { return m_account_label ? m_account_label() : std::string(); }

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
        hide_own_windows();
        m_ended.emit();
        return;
    case Kind::failed:
        if (m_being_added && m_being_added())
            hide_own_windows();
        else
            show_error(step.text);
        return;
    case Kind::succeeded:
        hide_own_windows();
        m_signed_in.emit();
        return;
    }
}

bool SignInWindows::own_window_in_front() const
{
    return m_front.is(m_startup_window.get()) || m_front.is(m_offline_window.get());
}

void SignInWindows::hide_own_windows()
{
    if (own_window_in_front())
        m_front.hide();
    for (Gtk::Window* window : {static_cast<Gtk::Window*>(m_startup_window.get()),
                                static_cast<Gtk::Window*>(m_offline_window.get())})
        if (window)
            window->hide();
}

// No raw dump and no quit: the sign-in tries again when the network is back.
// Its buttons are the intents every other surface uses.
void SignInWindows::show_offline(const std::string& output)
{
    if (!m_offline_window) {
        m_offline_window = std::make_unique<OfflineSignInWindow>();
        m_offline_window->signal_try_again().connect([this] { m_model.intents().activate(Intents::sign_in); });
        m_offline_window->signal_quit().connect(sigc::mem_fun(*this, &SignInWindows::leave_offline));
        if (m_ending == Ending::LeavesSignedOut)
            m_offline_window->set_quit_label(_(put_off_label));
    }
    m_offline_window->set_title(title_for_account(program_title, account_label()));
    m_offline_window->set_client_output(output);
    m_offline_window->set_trying(false);
    m_front.show(*m_offline_window);
}

void SignInWindows::leave_offline()
{
    if (m_ending == Ending::EndsProgram) {
        m_model.intents().activate(Intents::quit);
        return;
    }
    // The account stays signed out (its Sign In starts it again); the step
    // this gives hides the windows, and an addition waiting for it ends.
    m_model.sign_in().put_off();
}

// The small window that says what the sign-in is doing while no page shows.
void SignInWindows::show_progress(const std::string& text)
{
    if (!m_startup_window)
        m_startup_window = std::make_unique<StartupWindow>();
    m_startup_window->set_title(title_for_account(program_title, account_label()));
    m_startup_window->set_loading_text(text);
    // The main window stays where it is: only the sign-in's own windows
    // take each other's place.
    m_front.show(*m_startup_window, m_front.is(m_offline_window.get()));
}

void SignInWindows::show_error(const std::string& message)
{
    if (m_ending == Ending::EndsProgram)
        m_front.hide_all();
    else
        hide_own_windows();
    m_error_dialog = std::make_unique<Gtk::MessageDialog>(_(error_title), false, Gtk::MESSAGE_ERROR,
                                                          Gtk::BUTTONS_OK, true);
    const std::string label = account_label();
    if (!label.empty()) {
        // Whose error it is, for a screen reader too, which names a message
        // dialog by its kind ("Error").
        m_error_dialog->set_title(title_for_account(_(error_title), label));
        m_error_dialog->get_accessible()->set_name(m_error_dialog->get_title());
    }
    m_error_dialog->set_secondary_text(message, false);
    m_error_dialog->signal_response().connect([this](int) {
        m_error_dialog->hide();
        m_ended.emit();
    });
    m_front.show(*m_error_dialog, m_ending == Ending::EndsProgram);
}

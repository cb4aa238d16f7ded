#include "ui/sync_alerts.h"

#include <glib/gi18n.h>
#include <glibmm/markup.h>

#include <glib.h>

#include "core/account_entry.h"
#include "core/error_notifier.h"
#include "core/login_output.h"
#include "core/output_tail.h"
#include "core/sync_model.h"
#include "ui/big_delete_window.h"
#include "ui/front_window.h"
#include "ui/resync_question.h"

namespace {

// How much of a failed run's output the error dialog shows. A label holding
// the whole retained output (up to a MiB) keeps GTK laying it out for well
// over half a minute, the program frozen meanwhile; the client's last lines
// are what explain the end.
constexpr std::size_t dialog_output_lines = 20;
constexpr std::size_t dialog_output_bytes = 4096;

// The dialog's text is markup: only the labels are bold, the code and the
// client's words are plain text whatever they hold (the client's output is raw
// bytes and need not even be valid UTF-8).
Glib::ustring sync_error_markup(int code, const std::string& output)
{
    // The client's words may hold a sign-in code or a token: hidden here as
    // everywhere Nimbrel shows them.
    std::string shown = last_lines_for_display(login::redact_tokens(output), dialog_output_lines, dialog_output_bytes);
    gchar* valid = g_utf8_make_valid(shown.data(), static_cast<gssize>(shown.size()));
    Glib::ustring text(valid);
    g_free(valid);
    // TRANSLATORS: Pango markup; %1 is the exit code, %2 the client's output.
    return Glib::ustring::compose(_("The OneDrive sync process terminated unexpectedly.\n\n<b>Exit Code:</b> %1\n"
                                    "<b>Output:</b>\n%2"),
                                  Glib::Markup::escape_text(std::to_string(code)), Glib::Markup::escape_text(text));
}

}  // namespace

SyncAlerts::SyncAlerts(SyncModel& model, FrontWindow& front, std::function<Gtk::Window*()> main_window,
                       std::function<bool()> tray_shown, std::function<std::string()> account_label)
    : m_model(model),
      m_front(front),
      m_main_window(std::move(main_window)),
      m_tray_shown(std::move(tray_shown)),
      m_account_label(std::move(account_label))
{
    SyncSupervisor& supervisor = m_model.supervisor();
    m_state_connection =
        supervisor.signal_state_changed().connect(sigc::mem_fun(*this, &SyncAlerts::on_state_changed));
    m_failed_connection = supervisor.signal_failed().connect(sigc::mem_fun(*this, &SyncAlerts::on_sync_failed));
}

SyncAlerts::~SyncAlerts()
{
    m_state_connection.disconnect();
    m_failed_connection.disconnect();
    // Gone with the account: the front forgets them, and none hands the
    // front back while this is half destroyed.
    for (Gtk::Window* window : {static_cast<Gtk::Window*>(m_error_dialog.get()),
                                static_cast<Gtk::Window*>(m_big_delete_window.get()),
                                static_cast<Gtk::Window*>(m_resync_question.get())})
        if (window) {
            if (m_front.is(window))
                m_front.set(nullptr);
            window->hide();
        }
}

std::string SyncAlerts::account_label() const { return m_account_label ? m_account_label() : std::string(); }

void SyncAlerts::on_state_changed(const SyncState& state)
{
    // Shown once as the refusal comes, as a failure's dialog is.
    const bool big_delete = is_big_delete_stop(state);
    if (big_delete && !m_big_delete_told && may_raise_unasked())
        show_big_delete_window();
    m_big_delete_told = big_delete;
    const bool resync = is_resync_question(state);
    if (resync && !m_resync_told && may_raise_unasked())
        show_resync_question();
    m_resync_told = resync;
}

void SyncAlerts::show_details()
{
    const SyncState& state = m_model.supervisor().state();
    if (is_big_delete_stop(state))
        show_big_delete_window();
    else if (is_resync_question(state))
        show_resync_question();
    else if (state.phase == SyncState::Phase::Error)
        show_sync_error_dialog(state.exit_code, state.output);
}

bool SyncAlerts::may_raise_unasked() const
{
    Gtk::Window* main_window = m_main_window();
    if (main_window && main_window->get_visible())
        return true;
    return !m_tray_shown() && !m_model.settings().notifications_enabled();
}

void SyncAlerts::on_sync_failed(int code, const std::string& output)
{
    if (!may_raise_unasked()) {
        g_debug("The main window is hidden; the tray and the notification tell of the failure.");
        return;
    }
    show_sync_error_dialog(code, output);
}

void SyncAlerts::follow_main_window(Gtk::Window& window)
{
    window.signal_hide().connect([this, &window] { m_front.hand_back(&window, m_main_window()); });
}

void SyncAlerts::show_sync_error_dialog(int code, const std::string& output)
{
    // One at a time: an open error dialog already tells the user.
    if (m_error_dialog && m_error_dialog->get_visible())
        return;
    m_error_dialog =
        std::make_unique<Gtk::MessageDialog>(_("Sync Process Error"), false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    if (Gtk::Window* main_window = m_main_window())
        m_error_dialog->set_transient_for(*main_window);
    // The title the notification of the same error has.
    const std::string label = account_label();
    m_error_dialog->set_title(title_for_account(_(ErrorNotifier::error_title), label));
    // Whose error it is, for a screen reader too, which names a message
    // dialog by its kind ("Error").
    if (!label.empty())
        m_error_dialog->get_accessible()->set_name(m_error_dialog->get_title());
    m_error_dialog->set_secondary_text(sync_error_markup(code, output), true);
    m_error_dialog->signal_response().connect([this](int) { m_error_dialog->hide(); });
    follow_main_window(*m_error_dialog);
    m_front.show(*m_error_dialog, false);
}

void SyncAlerts::show_big_delete_window(bool confirm)
{
    if (!m_big_delete_window) {
        m_big_delete_window = std::make_unique<BigDeleteWindow>(m_model);
        follow_main_window(*m_big_delete_window);
    }
    if (Gtk::Window* main_window = m_main_window())
        m_big_delete_window->set_transient_for(*main_window);
    m_big_delete_window->set_account(account_label());
    if (is_big_delete_stop(m_model.supervisor().state()))
        m_front.show(*m_big_delete_window, false);
    if (confirm)
        m_big_delete_window->ask_confirmation();
}

void SyncAlerts::show_resync_question()
{
    if (!is_resync_question(m_model.supervisor().state()))
        return;
    if (!m_resync_question) {
        m_resync_question = std::make_unique<ResyncQuestion>(m_model);
        follow_main_window(*m_resync_question);
    }
    if (Gtk::Window* main_window = m_main_window())
        m_resync_question->set_transient_for(*main_window);
    m_resync_question->set_account(account_label());
    m_front.show(*m_resync_question, false);
}

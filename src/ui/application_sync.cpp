#include "ui/application.h"

#include "core/error_notifier.h"
#include "core/login_output.h"
#include "core/output_tail.h"
#include "ui/big_delete_window.h"
#include "ui/main_window.h"
#include "ui/resync_question.h"
#include "ui/settings_window.h"
#include "ui/tray_manager.h"

#include <glib/gi18n.h>
#include <glibmm/main.h>
#include <glibmm/markup.h>

#include <iostream>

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

void Application::connect_supervisor()
{
    SyncSupervisor& supervisor = model().supervisor();
    supervisor.signal_failed().connect(sigc::mem_fun(*this, &Application::on_sync_failed));
    supervisor.signal_sign_in_needed().connect([this] { start_login_process(true); });
    supervisor.signal_new_failed_items().connect([this](const FailedItems::Pass& pass) {
        if (m_error_notifier)
            m_error_notifier->notify_failed_items(pass.count);
    });
    AccountQuota& quota = model().account_quota();
    quota.signal_changed.connect([this] {
        const drive_quota::Level level = model().account_quota().level();
        if (m_trays)
            m_trays->set_quota_warning(static_cast<int>(level));
        if (m_error_notifier && level == drive_quota::Level::None)
            m_error_notifier->quota_recovered();
    });
    quota.signal_level_raised.connect([this](drive_quota::Level level) {
        if (m_error_notifier)
            m_error_notifier->notify_quota(level);
    });
}

void Application::on_sync_started(const std::string& sync_dir)
{
    std::cout << "DEBUG: Application::on_sync_started() - BEGIN" << std::endl;
    if (m_front_window && m_front_window == m_first_run_window.get())
        hide_front_window();
    model().supervisor().start(sync_dir);
    // The main window shows the run; a daemon start shows nothing.
    MainWindow& window = main_window(sync_dir);
    if (!m_daemon_mode && !m_front_window)
        m_front_window = &window;
}

bool Application::may_raise_unasked()
{
    if (m_main_window && m_main_window->get_visible())
        return true;
    const bool tray = m_trays && m_trays->any_shown();
    return !tray && !model().settings().notifications_enabled();
}

void Application::on_sync_failed(int code, const std::string& output)
{
    if (!may_raise_unasked()) {
        std::cout << "DEBUG: The main window is hidden; the tray and the notification tell of the failure." << std::endl;
        return;
    }
    show_sync_error_dialog(code, output);
}

void Application::show_sync_error_dialog(int code, const std::string& output)
{
    // One at a time: an open error dialog already tells the user.
    if (m_error_dialog && m_error_dialog->get_visible())
        return;
    m_error_dialog =
        std::make_unique<Gtk::MessageDialog>(_("Sync Process Error"), false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    if (m_main_window)
        m_error_dialog->set_transient_for(*m_main_window);
    // The title the notification of the same error has.
    m_error_dialog->set_title(_(ErrorNotifier::error_title));
    m_error_dialog->set_secondary_text(sync_error_markup(code, output), true);
    m_error_dialog->signal_response().connect([this](int) { m_error_dialog->hide(); });
    m_error_dialog->signal_hide().connect([this] {
        if (m_front_window == m_error_dialog.get())
            m_front_window = m_main_window.get();
    });
    show_in_front(*m_error_dialog, false);
}

void Application::show_big_delete_window(bool confirm)
{
    if (!m_big_delete_window) {
        m_big_delete_window = std::make_unique<BigDeleteWindow>(model());
        m_big_delete_window->signal_hide().connect([this] {
            if (m_front_window == m_big_delete_window.get())
                m_front_window = m_main_window.get();
        });
    }
    if (m_main_window)
        m_big_delete_window->set_transient_for(*m_main_window);
    if (is_big_delete_stop(model().supervisor().state()))
        show_in_front(*m_big_delete_window, false);
    if (confirm)
        m_big_delete_window->ask_confirmation();
}

void Application::show_resync_question()
{
    if (!is_resync_question(model().supervisor().state()))
        return;
    if (!m_resync_question) {
        m_resync_question = std::make_unique<ResyncQuestion>(model());
        m_resync_question->signal_hide().connect([this] {
            if (m_front_window == m_resync_question.get())
                m_front_window = m_main_window.get();
        });
    }
    if (m_main_window)
        m_resync_question->set_transient_for(*m_main_window);
    show_in_front(*m_resync_question, false);
}

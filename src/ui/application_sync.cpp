#include "ui/application.h"

#include "core/child_process.h"
#include "core/client.h"
#include "core/client_files.h"
#include "core/output_tail.h"
#include "core/run_command.h"
#include "core/sync_command.h"
#include "ui/nimbrel.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <gtkmm/messagedialog.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace {

// How much of a failed run's output the error dialog shows. A label holding
// the whole retained output (up to a MiB) keeps GTK laying it out for well
// over half a minute, the program frozen meanwhile; the client's last lines are what explain the end.
constexpr std::size_t dialog_output_lines = 20;
constexpr std::size_t dialog_output_bytes = 4096;

// Stray clients by name: processes named like the client (any name holding
// "onedrive-cli"), then the Debian client's exact name. Only this user's:
// another user's client on the same machine is none of this program's business.
std::vector<std::vector<std::string>> stray_client_kills()
{
    const std::string user = std::to_string(getuid());
    return {{"pkill", "-9", "-u", user, "onedrive-cli"}, {"pkill", "-9", "-u", user, "-x", "onedrive"}};
}

// Runs the kills one after the other, then `then`. Clearing strays is best
// effort: a start goes on whatever pkill says.
void run_kills(std::vector<std::vector<std::string>> kills, std::function<void()> then)
{
    if (kills.empty()) {
        if (then)
            then();
        return;
    }
    std::vector<std::string> argv = std::move(kills.front());
    kills.erase(kills.begin());
    run_command_async(std::move(argv), [kills = std::move(kills), then = std::move(then)](const CommandResult&) mutable {
        run_kills(std::move(kills), std::move(then));
    });
}

// The dialog's text is markup: only the labels are bold, the code and the
// client's words are plain text whatever they hold (the client's output is raw
// bytes and need not even be valid UTF-8).
Glib::ustring sync_error_markup(int code, const std::string& output)
{
    std::string shown = last_lines_for_display(output, dialog_output_lines, dialog_output_bytes);
    gchar* valid = g_utf8_make_valid(shown.data(), static_cast<gssize>(shown.size()));
    Glib::ustring text(valid);
    g_free(valid);
    return "The OneDrive sync process terminated unexpectedly.\n\n<b>Exit Code:</b> " +
           Glib::Markup::escape_text(std::to_string(code)) + "\n<b>Output:</b>\n" + Glib::Markup::escape_text(text);
}

}  // namespace

// One run of the client: what its output callback and its end share.
struct Application::SyncRun {
    std::string folder;
    bool resync = false;
    OutputTail output;
    bool stop_requested = false;
    int exit_code = -1;
    std::shared_ptr<ChildProcess> process;
};

std::string Application::get_onedrive_cli_path() { return m_client->executable(); }

void Application::kill_existing_onedrive_processes(std::function<void()> then)
{
    std::cout << "DEBUG: Cleaning up any existing onedrive monitor processes..." << std::endl;
    run_kills(stray_client_kills(), [then = std::move(then)] {
        if (auto lock = client_files::lock_file())
            std::remove(lock->c_str());
        if (then)
            then();
    });
}

void Application::after_pending_stop(std::function<void()> then)
{
    auto& stopping = m_stopping_clients;
    stopping.erase(std::remove_if(stopping.begin(), stopping.end(),
                                  [](const std::shared_ptr<ChildProcess>& client) { return !client->running(); }),
                   stopping.end());
    if (stopping.empty()) {
        then();
        return;
    }
    // A stopped client may still hold its database; the next one would only
    // say that another instance is running.
    auto waited = std::make_shared<sigc::connection>();
    *waited = stopping.front()->signal_stopped().connect([this, waited, then] {
        waited->disconnect();
        after_pending_stop(then);
    });
}

void Application::on_sync_started(const std::string& sync_dir)
{
    std::cout << "DEBUG: Application::on_sync_started() - BEGIN" << std::endl;
    std::cout << "DEBUG: Current m_sync_process_pid: " << m_sync_process_pid << std::endl;
    if (is_sync_running()) {
        std::cout << "DEBUG: Sync already running or starting, ignoring" << std::endl;
        return;
    }
    // -1 until the client exists: a second request meanwhile starts nothing.
    m_sync_process_pid = -1;
    m_settings.set_sync_dir(sync_dir);

    if (!m_daemon_mode && m_current_window && m_current_window != m_main_window) {
        m_current_window->hide();
        m_current_window = nullptr;
    }

    after_pending_stop([this, sync_dir] {
        kill_existing_onedrive_processes([this, sync_dir] { launch_sync_process(sync_dir, false); });
    });
}

void Application::launch_sync_process(const std::string& sync_dir, bool resync)
{
    auto run = std::make_shared<SyncRun>();
    run->folder = sync_dir;
    run->resync = resync;

    ChildOptions options = m_client->monitor_options(sync_dir, resync);
    // stdbuf execs the client: the process started is the client itself.
    std::cout << "DEBUG: Launching: exec " << Client::describe(options.argv) << std::endl;

    // The end comes once both the exit and the end of the output are in:
    // the last words decide.
    run->process = ChildProcess::start(
        std::move(options), [this, run](const std::string& chunk) { on_sync_output(*run, chunk); },
        [this, run](const ChildEnd& end) {
            if (!end.started) {
                // Judged as a failed run, with the reason as its output.
                std::cerr << "ERROR: Failed to launch sync process: " << end.error << std::endl;
                run->output.append(end.error + "\n");
            }
            run->exit_code = end.exit_code;
            handle_sync_exit(run);
        });
    m_sync_process_pid = run->process->running() ? run->process->pid() : -1;
    m_sync_run = run;

    if (m_daemon_mode)
        return;
    if (!m_main_window) {
        m_main_window = new Nimbrel(this, sync_dir);
        add_window(*m_main_window);
    }
    m_main_window->set_sync_status(true);
    m_current_window = m_main_window;
}

void Application::on_sync_output(SyncRun& run, const std::string& chunk)
{
    std::cout << "[SYNC] " << chunk << std::endl;
    run.output.append(chunk);
    if (m_main_window)
        m_main_window->notify_sync_activity(chunk);
}

void Application::handle_sync_exit(const std::shared_ptr<SyncRun>& run)
{
    // A run stopped and then replaced by a newer start: the pid, the watch and
    // the window's status belong to the newer run now.
    if (run != m_sync_run) {
        if (run->stop_requested)
            report_sync_stopped();
        return;
    }
    m_sync_run.reset();
    m_sync_process_pid = 0;

    const int code = run->exit_code;
    const std::string output = run->output.text();
    switch (sync_command::judge(run->stop_requested, run->resync, code, output)) {
    case sync_command::SyncEnd::Stopped:
        report_sync_stopped();
        break;
    case sync_command::SyncEnd::RetryWithResync:
        std::cout << "DEBUG: Resync required, retrying automatically." << std::endl;
        m_sync_process_pid = -1;
        launch_sync_process(run->folder, true);
        return;
    case sync_command::SyncEnd::Reauthorise:
        std::cout << "DEBUG: Reauth required, starting login process." << std::endl;
        if (m_main_window)
            m_main_window->set_sync_status(false);
        start_login_process(true);
        return;
    case sync_command::SyncEnd::Failed:
        std::cerr << "ERROR: Sync process exited with code " << code << std::endl;
        show_sync_error_dialog(code, output);
        break;
    case sync_command::SyncEnd::Clean:
        std::cout << "OneDrive sync process exited cleanly." << std::endl;
        break;
    }
    if (m_main_window)
        m_main_window->set_sync_status(false);
}

void Application::report_sync_stopped()
{
    std::cout << "OneDrive sync process stopped." << std::endl;
    // A newer run may have been stopped as well and not yet have ended.
    m_sync_stop_requested = m_sync_run && m_sync_run->stop_requested;
}

void Application::show_sync_error_dialog(int code, const std::string& output)
{
    // One at a time: an open error dialog already tells the user.
    if (dynamic_cast<Gtk::MessageDialog*>(m_current_window))
        return;

    auto* dialog = new Gtk::MessageDialog("Sync Process Error", false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    if (m_main_window)
        dialog->set_transient_for(*m_main_window);
    dialog->set_secondary_text(sync_error_markup(code, output), true);
    dialog->signal_response().connect([dialog](int) { dialog->hide(); });
    // Hidden by its answer or by a new start taking the front: either way it
    // is done with. Deleted from an idle, never inside its own signal.
    dialog->signal_hide().connect([this, dialog] {
        if (m_current_window == dialog)
            m_current_window = m_main_window;
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    });
    m_current_window = dialog;
    dialog->show();
}

void Application::toggle_sync()
{
    if (is_sync_running()) {
        m_settings.set_sync_enabled(false);
        quit_sync_process();
        return;
    }
    std::string folder = m_settings.sync_dir();
    if (folder.empty())
        return;
    m_settings.set_sync_enabled(true);
    Glib::signal_idle().connect_once([this, folder] {
        if (m_sync_process_pid == 0)
            on_sync_started(folder);
    });
}

bool Application::is_sync_running() { return m_sync_process_pid > 0 || m_sync_process_pid == -1; }

void Application::quit_sync_process()
{
    if (m_sync_process_pid <= 0)
        return;
    m_sync_stop_requested = true;
    if (m_sync_run) {
        m_sync_run->stop_requested = true;
        // SIGTERM to the client's group, SIGKILL after a grace: the client
        // saves its state on SIGTERM, and one that ignores it still goes.
        m_sync_run->process->stop();
        m_stopping_clients.push_back(m_sync_run->process);
    }
    m_sync_process_pid = 0;
    if (m_main_window)
        m_main_window->set_sync_status(false);
}

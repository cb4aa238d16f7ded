#include "ui/application.h"

#include "core/child_process.h"
#include "core/client_files.h"
#include "core/main_loop_task.h"
#include "core/output_tail.h"
#include "core/sync_command.h"
#include "ui/nimbrel.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>
#include <glibmm/spawn.h>
#include <gtkmm/messagedialog.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* client_name = "onedrive-cli";

// How long a run's end waits for end of file on its output once the client
// has exited. End of file normally follows within milliseconds; it fails to
// come only when something the client started still holds the pipe, and the
// end must be judged all the same.
constexpr unsigned int output_grace_ms = 5000;

// How much of a failed run's output the error dialog shows. A label holding
// the whole retained output (up to a MiB) keeps GTK laying it out for well
// over half a minute, the program frozen meanwhile; the client's last lines are what explain the end.
constexpr std::size_t dialog_output_lines = 20;
constexpr std::size_t dialog_output_bytes = 4096;

std::string working_directory()
{
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer))
        return {};
    return buffer;
}

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

void run_quietly(const std::string& shell_command)
{
    try {
        int status = 0;
        Glib::spawn_sync("", std::vector<std::string>{"/bin/sh", "-c", shell_command}, Glib::SPAWN_DEFAULT,
                         Glib::SlotSpawnChildSetup(), nullptr, nullptr, &status);
    } catch (const Glib::SpawnError&) {
        // Clearing strays is best effort: a start goes on without it.
    }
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
    std::optional<int> exit_code;
    bool output_closed = false;
    // Set on the waiter thread the moment the client has been reaped: from
    // then on its process id is free for the system to hand out again.
    std::atomic<bool> reaped{false};
    bool judged = false;
    sigc::connection watch;
    sigc::connection grace;
};

std::string Application::get_onedrive_cli_path()
{
    if (executable(std::string("./") + client_name)) {
        std::string cwd = working_directory();
        if (cwd.empty())
            return std::string("./") + client_name;
        return cwd + "/" + client_name;
    }
    for (const char* candidate :
         {"/usr/bin/onedrive-cli", "/usr/local/bin/onedrive-cli", "/usr/bin/onedrive", "/usr/local/bin/onedrive"}) {
        if (executable(candidate))
            return candidate;
    }
    if (executable(std::string("../") + client_name))
        return std::string("../") + client_name;
    return client_name;
}

void Application::kill_existing_onedrive_processes()
{
    std::cout << "DEBUG: Cleaning up any existing onedrive monitor processes..." << std::endl;
    run_quietly("pkill -9 onedrive-cli 2>/dev/null");
    run_quietly("pkill -9 -x onedrive 2>/dev/null");
    if (auto lock = client_files::lock_file())
        std::remove(lock->c_str());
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

    // pkill blocks until it is done; the main loop must not.
    Application* app = this;
    std::thread([app, sync_dir] {
        app->kill_existing_onedrive_processes();
        post_to_main_loop([app, sync_dir] { app->launch_sync_process(sync_dir, false); }, G_PRIORITY_DEFAULT);
    }).detach();
}

void Application::launch_sync_process(const std::string& sync_dir, bool resync)
{
    std::string command = sync_command::build(get_onedrive_cli_path(), sync_dir, resync);
    std::cout << "DEBUG: Launching: " << command << std::endl;

    auto run = std::make_shared<SyncRun>();
    run->folder = sync_dir;
    run->resync = resync;

    // The end is judged only when both the exit code and the end of the output
    // are in: the runner does not order them, and the last words decide.
    int pid = -1;
    launch_process(
        command, [this, run](const std::string& chunk) { on_sync_output(*run, chunk); },
        // Moved on, so that the waiter thread never holds the last reference
        // to the run (its end would then be torn down off the main thread).
        [this, run](int code) mutable { on_sync_run_exited(std::move(run), code); }, nullptr, &pid,
        &m_sync_output_connection,
        [this, run] { on_sync_output_closed(run); });
    m_sync_process_pid = pid;

    if (m_sync_process_pid == -1) {
        std::cerr << "ERROR: Failed to launch sync process." << std::endl;
        m_sync_process_pid = 0;
        return;
    }
    run->watch = m_sync_output_connection;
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

// Waiter thread: nothing but the hand-over to the main loop.
void Application::on_sync_run_exited(std::shared_ptr<SyncRun> run, int code)
{
    run->reaped = true;
    post_to_main_loop(
        [this, run = std::move(run), code] {
            run->exit_code = code;
            judge_sync_end_when_complete(run);
        },
        G_PRIORITY_DEFAULT);
}

void Application::on_sync_output_closed(const std::shared_ptr<SyncRun>& run)
{
    run->output_closed = true;
    judge_sync_end_when_complete(run);
}

void Application::judge_sync_end_when_complete(const std::shared_ptr<SyncRun>& run)
{
    if (run->judged || !run->exit_code)
        return;
    if (run->output_closed) {
        handle_sync_exit(run);
        return;
    }
    if (!run->grace.connected()) {
        run->grace = Glib::signal_timeout().connect(
            [this, run] {
                handle_sync_exit(run);
                return false;
            },
            output_grace_ms);
    }
}

void Application::handle_sync_exit(const std::shared_ptr<SyncRun>& run)
{
    run->judged = true;
    run->grace.disconnect();
    // Normally gone already (its end of file is part of the end); still there
    // only when the grace ran out.
    run->watch.disconnect();

    // A run stopped and then replaced by a newer start: the pid, the watch and
    // the window's status belong to the newer run now.
    if (run != m_sync_run) {
        if (run->stop_requested)
            report_sync_stopped();
        return;
    }
    m_sync_run.reset();
    if (m_sync_output_connection.connected())
        m_sync_output_connection.disconnect();
    m_sync_process_pid = 0;

    const int code = *run->exit_code;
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
    if (m_sync_run)
        m_sync_run->stop_requested = true;
    // The client leads its own process group: the group holds it and anything
    // it started, whether or not a shell sits in between. Once the client is
    // reaped and its output closed, nothing of the run is left, and the id
    // may already name someone else's group.
    bool run_is_gone = m_sync_run && m_sync_run->reaped && m_sync_run->output_closed;
    if (!run_is_gone) {
        kill(-m_sync_process_pid, SIGTERM);
        kill(-m_sync_process_pid, SIGKILL);
    }
    m_sync_process_pid = 0;
    if (m_main_window)
        m_main_window->set_sync_status(false);
}

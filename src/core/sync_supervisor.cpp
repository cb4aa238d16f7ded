#include "core/sync_supervisor.h"

#include <glib/gi18n.h>
#include <glibmm/ustring.h>

#include <ctime>
#include <glib.h>
#include <utility>

#include "core/big_delete.h"
#include "core/child_process.h"
#include "core/client.h"
#include "core/client_files.h"
#include "core/client_service.h"
#include "core/output_tail.h"
#include "core/resync_request.h"
#include "core/settings.h"
#include "core/sync_command.h"

namespace {

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// One monitor run: its process, what it printed, and how it is to be judged.
struct SyncSupervisor::Run {
    std::string folder;
    bool resync = false;
    // The one run with --force the user allowed.
    bool forced = false;
    bool stop_requested = false;
    OutputTail output;
    std::shared_ptr<ChildProcess> process;
};

SyncSupervisor::SyncSupervisor(Client& client, Settings& settings, ClientService& service)
    : SyncSupervisor(client, settings, service, std::make_unique<NetworkWait>(NetworkAvailability::system()))
{
}

SyncSupervisor::SyncSupervisor(Client& client, Settings& settings, ClientService& service,
                               std::unique_ptr<NetworkWait> network_wait)
    : m_client(client),
      m_settings(settings),
      m_service(service),
      m_others(client.own_clients(), [&client] { return client_files::config_directory(client.config_dir()); }),
      m_network_wait(std::move(network_wait))
{
    m_service.signal_running_changed().connect(sigc::mem_fun(*this, &SyncSupervisor::on_service_changed));
    m_others.signal_running_changed().connect(sigc::mem_fun(*this, &SyncSupervisor::on_other_client_changed));
    m_network_wait->signal_retry().connect(sigc::mem_fun(*this, &SyncSupervisor::retry_after_network));
    m_sleep_watch.signal_suspending().connect([this] {
        g_debug("The machine is going to sleep.");
        m_asleep = true;
    });
    m_sleep_watch.signal_resumed().connect(sigc::mem_fun(*this, &SyncSupervisor::restart_after_sleep));
}

SyncSupervisor::~SyncSupervisor() = default;

// Waiting for the network counts: the sync is on, and starts by itself.
bool SyncSupervisor::running() const
{
    return m_starting || !m_start_after_stop.empty() || (m_run && !m_run->stop_requested) ||
           m_network_wait->waiting();
}

bool SyncSupervisor::busy() const { return m_starting || m_run || m_stopping; }

void SyncSupervisor::start(const std::string& folder)
{
    if (running()) {
        g_debug("Sync already running or starting, ignoring");
        return;
    }
    // The client would take an empty --syncdir for its own default folder,
    // one the user never chose.
    if (folder.empty()) {
        g_warning("No sync folder is set; the client is not started.");
        SyncState refused = m_state;
        refused.phase = SyncState::Phase::Error;
        refused.current_item.clear();
        // TRANSLATORS: completes "Sync stopped: %1".
        refused.message = _("no sync folder is set");
        set_state(std::move(refused));
        return;
    }
    m_settings.set_sync_dir(folder);
    // No cancel() of the network wait here: a start while it waits is
    // ignored above, and the wait's own retry comes through here, which
    // must not forget how long the network has been away (the delays would
    // never grow). A stop, a completed pass or a run that ends for another
    // reason forgets it.
    if (m_stopping) {
        // Launched when the stopped run is gone.
        m_start_after_stop = folder;
        set_phase_unless_offline(SyncState::Phase::Starting);
        announce_running();
        return;
    }
    m_starting = true;
    set_phase_unless_offline(SyncState::Phase::Starting);
    announce_running();
    const unsigned start = ++m_starts;
    std::weak_ptr<bool> alive = m_lifetime;
    // A client run as the user's systemd service already works on the
    // folder: killing it would only make systemd start it again, and two
    // clients would then fight over one folder and one database.
    m_service.check([this, alive, folder, start](bool service_running) {
        if (alive.expired() || !m_starting || start != m_starts)
            return;
        if (service_running) {
            g_debug("The client runs as a service; Nimbrel starts none of its own.");
            m_starting = false;
            set_phase(SyncState::Phase::ServiceManaged);
            announce_running();
            return;
        }
        start_unless_service(folder, start);
    });
}

void SyncSupervisor::start_unless_service(const std::string& folder, unsigned start)
{
    std::weak_ptr<bool> alive = m_lifetime;
    // Clients left over by an earlier Nimbrel would fight the new one over
    // the folder and the client's database.
    m_client.end_leftovers([this, alive, folder, start] {
        // A stop meanwhile, or a newer start, has the last word.
        if (alive.expired() || !m_starting || start != m_starts)
            return;
        m_starting = false;
        // A client the user runs on this account is theirs: a second one
        // would only be refused ("already running"), and killing theirs is
        // not Nimbrel's to do. It is shown, and followed to its end.
        if (m_others.check()) {
            g_debug("Another client syncs this account; Nimbrel starts none of its own.");
            set_phase(SyncState::Phase::OtherClient);
            announce_running();
            return;
        }
        launch(folder, RunKind::Monitor);
    });
}

void SyncSupervisor::take_over_from_other_client(const std::string& folder)
{
    std::weak_ptr<bool> alive = m_lifetime;
    m_others.stop([this, alive, folder] {
        if (alive.expired())
            return;
        set_phase(SyncState::Phase::Paused);
        start(folder);
    });
}

// The other client ended: Nimbrel runs its own, if sync is on.
void SyncSupervisor::on_other_client_changed(bool running)
{
    if (running || m_state.phase != SyncState::Phase::OtherClient)
        return;
    set_phase(SyncState::Phase::Paused);
    const std::string folder = m_settings.sync_dir();
    if (m_settings.sync_enabled() && !folder.empty())
        start(folder);
}

void SyncSupervisor::take_over_from_service(const std::string& folder)
{
    std::weak_ptr<bool> alive = m_lifetime;
    m_service.stop_service([this, alive, folder](bool stopped, const std::string& error) {
        if (alive.expired())
            return;
        if (!stopped) {
            g_warning("Could not stop the client's service: %s", error.c_str());
            return;
        }
        set_phase(SyncState::Phase::Paused);
        start(folder);
    });
}

// The service started or stopped behind the program's back.
void SyncSupervisor::on_service_changed(bool running)
{
    if (running && !m_run && !m_stopping) {
        set_phase(SyncState::Phase::ServiceManaged);
        return;
    }
    if (!running && m_state.phase == SyncState::Phase::ServiceManaged) {
        set_phase(SyncState::Phase::Paused);
        const std::string folder = m_settings.sync_dir();
        if (m_settings.sync_enabled() && !folder.empty())
            start(folder);
    }
}

void SyncSupervisor::launch(const std::string& folder, RunKind kind)
{
    forget_reader_state();
    // A configuration change the user applied that the client only syncs
    // after a resync: this start passes it, and only this one.
    if (m_resync_next && kind == RunKind::Monitor)
        kind = RunKind::Resync;
    m_resync_next = false;
    auto run = std::make_shared<Run>();
    run->folder = folder;
    run->resync = kind == RunKind::Resync || kind == RunKind::ResyncAfterExclusion;
    run->forced = kind == RunKind::ForcedDeletion;
    m_run = run;
    // The end is judged once both the exit and the end of the output are in:
    // the client's last words decide.
    // The callbacks hold the run weakly: the run owns the process, which owns
    // the callbacks.
    std::weak_ptr<Run> weak = run;
    auto on_output = [this, weak](const std::string& chunk) {
        if (auto run = weak.lock())
            this->on_output(run, chunk);
    };
    auto on_end = [this, weak](const ChildEnd& end) {
        if (auto run = weak.lock())
            this->on_end(run, end);
    };
    run->process = run->forced ? m_client.start_forced_deletion(folder, on_output, on_end)
                               : m_client.start_monitor(folder, run->resync, on_output, on_end);
    set_phase_unless_offline(SyncState::Phase::Starting);
    announce_running();
    note(run->forced                           ? ActivityEvent::Kind::DeletionAllowed
         : kind == RunKind::ResyncAfterExclusion ? ActivityEvent::Kind::ResyncAfterExclusion
         : run->resync                           ? ActivityEvent::Kind::Resync
                                                 : ActivityEvent::Kind::RunStarted);
}

bool SyncSupervisor::allow_big_delete()
{
    const std::string folder = m_settings.sync_dir();
    if (!is_big_delete_stop(m_state) || busy() || folder.empty() || m_state.big_delete_folder != folder) {
        g_warning("No deletion waits for permission; nothing is run with --force.");
        return false;
    }
    // A permission for this one run: the stop it answers is gone with it.
    m_starting = true;
    set_phase(SyncState::Phase::Starting);
    announce_running();
    const unsigned start = ++m_starts;
    std::weak_ptr<bool> alive = m_lifetime;
    // The arguments differ between the series.
    m_client.when_version_known([this, alive, folder, start] {
        if (alive.expired() || !m_starting || start != m_starts)
            return;
        m_starting = false;
        launch(folder, RunKind::ForcedDeletion);
    });
    return true;
}

bool SyncSupervisor::resync_now()
{
    const std::string folder = m_settings.sync_dir();
    if (!is_resync_question(m_state) || busy() || folder.empty() || m_state.big_delete_folder != folder) {
        g_warning("No resync waits for the user's word; none is started.");
        return false;
    }
    g_debug("The user asked for the resync.");
    set_phase(SyncState::Phase::Starting);
    launch(folder, RunKind::Resync);
    return true;
}

void SyncSupervisor::keep_stopped()
{
    if (!is_big_delete_stop(m_state))
        return;
    set_enabled(false);
}

void SyncSupervisor::stop()
{
    m_network_wait->cancel();
    const bool was_starting = m_starting;
    m_starting = false;
    m_start_after_stop.clear();
    if (m_run) {
        m_run->stop_requested = true;
        m_stopping = m_run;
        m_run.reset();
        m_stopping->process->stop();
    }
    forget_reader_state();
    if (!m_settings.sync_enabled())
        set_phase(SyncState::Phase::Paused);
    announce_running();
    if (was_starting)
        run_idle_work();
}

void SyncSupervisor::end_now()
{
    for (const auto& run : {m_run, m_stopping})
        if (run)
            run->process->end_now();
}

void SyncSupervisor::set_enabled(bool enabled)
{
    m_settings.set_sync_enabled(enabled);
    if (!enabled) {
        stop();
        set_phase(SyncState::Phase::Paused);
        return;
    }
    const std::string folder = m_settings.sync_dir();
    if (!folder.empty() && !running())
        start(folder);
}

void SyncSupervisor::read_output_for(const std::string& chunk)
{
    const std::string folder = m_settings.sync_dir();
    if (folder != m_reader_folder) {
        m_reader = LiveOutputReader(folder);
        m_activity_reader = ActivityReader(folder);
        m_failed_items = FailedItems(folder);
        m_failed_lines.reset();
        m_reader_folder = folder;
    }
    m_output.emit(chunk);
    if (auto events = m_activity_reader.read(chunk, now_unix()); !events.empty())
        m_events.emit(std::move(events));
    m_reader.read(chunk, m_outcome);
    follow_service(m_outcome);
    follow_activity(m_outcome);
    follow_failed_items(chunk, folder);
    m_activity.emit(m_outcome);
}

void SyncSupervisor::follow_failed_items(const std::string& chunk, const std::string& folder)
{
    bool closed = false;
    m_failed_lines.feed(chunk, folder, [&](const ClientLine& line, std::string_view text) {
        if (m_failed_items.take(line, text) != FailedItems::Event::None)
            closed = true;
    });
    if (closed)
        take_failed_pass();
}

// The pass's count goes with the state; the items go to the activity view
// and to one notice, when they are not those of the pass before.
void SyncSupervisor::take_failed_pass()
{
    const FailedItems::Pass& pass = m_failed_items.last_pass();
    SyncState next = m_state;
    next.failed_items = pass.count;
    set_state(std::move(next));
    if (!m_failed_items.last_differs() || pass.items.empty())
        return;
    std::vector<ActivityEvent> events;
    for (const FailedItems::Item& item : pass.items) {
        ActivityEvent event{};
        event.kind = item.direction == FailedItems::Direction::Upload ? ActivityEvent::Kind::UploadFailed
                                                                       : ActivityEvent::Kind::DownloadFailed;
        event.unix_time = now_unix();
        event.path = item.path;
        event.text = item.reason;
        events.push_back(std::move(event));
    }
    m_events.emit(std::move(events));
    m_new_failed_items.emit(pass);
}

void SyncSupervisor::on_output(const std::shared_ptr<Run>& run, const std::string& chunk)
{
    run->output.append(chunk);
    // A stopped run's last words belong to no screen any more.
    if (run == m_run)
        read_output_for(chunk);
}

// The run's state follows what the client says of its pass; a client that
// prints flat out changes it only when the pass really moves on.
void SyncSupervisor::follow_activity(const LiveOutputReader::Outcome& outcome)
{
    using Pass = LiveOutputReader::Outcome::Pass;
    SyncState next = m_state;
    if (outcome.items_announced >= 0) {
        next.items_total = outcome.items_announced;
        next.items_done = 0;
    }
    next.items_done += outcome.items_done;
    switch (outcome.pass) {
    case Pass::Unchanged:
        if (next.phase != SyncState::Phase::Syncing)
            return;
        break;
    case Pass::Working:
        next.phase = SyncState::Phase::Syncing;
        next.current_item = outcome.current_item;
        break;
    case Pass::Completed:
        // The client has taken the configuration as it is.
        m_own_configuration_change = false;
        // The service was reached: a later network end waits from the start.
        m_network_wait->cancel();
        next.phase = SyncState::Phase::UpToDate;
        next.current_item.clear();
        next.items_done = next.items_total = 0;
        next.last_pass_unix = now_unix();
        break;
    case Pass::Waiting:
        // The monitor waits for changes: up to date once a pass completed.
        if (next.phase == SyncState::Phase::Syncing && next.last_pass_unix)
            next.phase = SyncState::Phase::UpToDate;
        next.current_item.clear();
        break;
    }
    set_state(std::move(next));
}

void SyncSupervisor::on_end(const std::shared_ptr<Run>& run, const ChildEnd& end)
{
    if (run == m_stopping) {
        m_stopping.reset();
        g_debug("OneDrive sync process stopped.");
        note(ActivityEvent::Kind::RunStopped);
        if (!m_start_after_stop.empty()) {
            std::string folder;
            folder.swap(m_start_after_stop);
            launch(folder, RunKind::Monitor);
            return;
        }
        announce_running();
        run_idle_work();
        return;
    }
    if (run != m_run)
        return;
    m_run.reset();
    if (m_failed_items.end_of_run() != FailedItems::Event::None)
        take_failed_pass();
    judge(*run, end);
    announce_running();
    run_idle_work();
}

void SyncSupervisor::when_idle(std::function<void()> work)
{
    m_idle_work.push_back(std::move(work));
    run_idle_work();
}

void SyncSupervisor::run_idle_work()
{
    if (busy() || m_idle_work.empty())
        return;
    std::vector<std::function<void()>> work;
    work.swap(m_idle_work);
    for (auto& step : work)
        step();
}

void SyncSupervisor::judge(const Run& run, const ChildEnd& end)
{
    const int code = end.exit_code;
    std::string output = run.output.text();
    if (!end.started)
        output += end.error + "\n";
    // A forced run that asks for a resync is a failure: it was allowed to
    // delete, nothing more.
    const sync_command::SyncEnd kind =
        sync_command::judge(run.stop_requested, run.resync || run.forced, code, output);
    // Only network ends in a row make the wait grow.
    if (kind != sync_command::SyncEnd::NetworkUnavailable)
        m_network_wait->cancel();
    switch (kind) {
    case sync_command::SyncEnd::Stopped:
        g_debug("OneDrive sync process stopped.");
        return;
    case sync_command::SyncEnd::BigDelete:
        stop_for_big_delete(run, code, std::move(output));
        return;
    case sync_command::SyncEnd::RetryWithResync: {
        const bool own = resync_request::may_resync_unasked(resync_request::cause(code, output),
                                                            std::exchange(m_own_configuration_change, false));
        if (own) {
            g_debug("Resync required after the user's exclusion change, retrying automatically.");
            launch(run.folder, RunKind::ResyncAfterExclusion);
            return;
        }
        // The client's first run with a configuration asks for a resync
        // before it has any record of the folder: nothing older can come
        // back, so there is nothing to ask.
        if (!client_files::has_database(m_client.config_dir())) {
            g_debug("Resync required before the client has a record of the folder, retrying automatically.");
            launch(run.folder, RunKind::Resync);
            return;
        }
        // A resync can bring back older versions of files: the user decides.
        g_debug("Resync required; asking the user first.");
        forget_reader_state();
        // TRANSLATORS: completes "Sync stopped: %1".
        std::string why = _("the client needs to rebuild its record of the folder");
        set_state(waiting_for_user(SyncState::Stop::ResyncNeeded, run, code, std::move(output), std::move(why)));
        note(ActivityEvent::Kind::ResyncAsked);
        return;
    }
    case sync_command::SyncEnd::Reauthorise: {
        g_debug("Reauth required, starting login process.");
        forget_reader_state();
        set_phase(SyncState::Phase::SignedOut);
        note(ActivityEvent::Kind::SignInNeeded);
        m_sign_in_needed.emit();
        return;
    }
    case sync_command::SyncEnd::Failed: {
        g_warning("Sync process exited with code %d", code);
        if (m_asleep) {
            g_debug("The client ended while the machine slept; it starts again on waking.");
            forget_reader_state();
            set_phase(SyncState::Phase::Starting);
            return;
        }
        forget_reader_state();
        SyncState failed = m_state;
        failed.phase = SyncState::Phase::Error;
        failed.stop = SyncState::Stop::Failure;
        failed.current_item.clear();
        failed.exit_code = code;
        // TRANSLATORS: completes "Sync stopped: %1"; %1 here is the exit code.
        failed.message = end.started ? Glib::ustring::compose(_("the client exited with code %1"), code).raw()
                                     : std::string(_("the client could not be started"));
        failed.output = output;
        failed.client_error = sync_command::client_error_line(output);
        set_state(std::move(failed));
        note(ActivityEvent::Kind::RunFailed, code);
        m_failed.emit(code, output);
        return;
    }
    case sync_command::SyncEnd::NetworkUnavailable:
        g_debug("The OneDrive service cannot be reached; waiting for the network.");
        forget_reader_state();
        set_phase(SyncState::Phase::Offline);
        m_network_wait->begin();
        return;
    case sync_command::SyncEnd::Clean:
        g_debug("OneDrive sync process exited cleanly.");
        forget_reader_state();
        // The deletion went through: sync goes on as before.
        if (run.forced && m_settings.sync_enabled()) {
            launch(run.folder, RunKind::Monitor);
            return;
        }
        set_phase(SyncState::Phase::Paused);
        return;
    }
}

// A stop that waits for the user's word about the run's folder.
SyncState SyncSupervisor::waiting_for_user(SyncState::Stop stop, const Run& run, int code, std::string output,
                                           std::string message) const
{
    SyncState next = m_state;
    next.phase = SyncState::Phase::Error;
    next.stop = stop;
    next.current_item.clear();
    next.exit_code = code;
    next.message = std::move(message);
    next.client_error.clear();
    next.output = std::move(output);
    next.big_delete_folder = run.folder;
    return next;
}

// The client kept the user's files online: nothing runs again until the user
// says so (not even after sleep, nor when the network comes back).
void SyncSupervisor::stop_for_big_delete(const Run& run, int code, std::string output)
{
    g_message("The client stopped before deleting many items online; sync waits for the user.");
    forget_reader_state();
    const big_delete::Stop stop = big_delete::read(output, run.folder);
    // TRANSLATORS: completes "Sync stopped: %1".
    std::string why = _("many files would be deleted online");
    SyncState stopped = waiting_for_user(SyncState::Stop::BigDelete, run, code, std::move(output), std::move(why));
    stopped.big_delete_items = stop.items;
    stopped.big_delete_path = stop.path;
    set_state(std::move(stopped));
    note(ActivityEvent::Kind::BigDeleteStopped, stop.items > 0 ? static_cast<int>(stop.items) : 0);
}

// A run's unfinished last line and its transfers end with it: the next run
// starts on a clean page.
void SyncSupervisor::forget_reader_state()
{
    m_reader.reset();
    m_activity_reader.reset();
    m_failed_lines.reset();
}

void SyncSupervisor::note(ActivityEvent::Kind kind, int count, std::string text)
{
    ActivityEvent event{};
    event.kind = kind;
    event.unix_time = now_unix();
    event.count = count;
    event.text = std::move(text);
    m_events.emit({event});
}

void SyncSupervisor::set_state(SyncState state)
{
    if (state == m_state)
        return;
    m_state = std::move(state);
    m_state_changed.emit(m_state);
}

void SyncSupervisor::set_phase(SyncState::Phase phase)
{
    SyncState next = m_state;
    next.phase = phase;
    if (phase != SyncState::Phase::Syncing)
        next.current_item.clear();
    if (phase != SyncState::Phase::Error) {
        next.stop = SyncState::Stop::Failure;
        next.big_delete_items = -1;
        next.big_delete_path.clear();
        next.big_delete_folder.clear();
        next.message.clear();
        next.output.clear();
        next.client_error.clear();
        next.exit_code = 0;
    }
    set_state(std::move(next));
}

// A try while offline is no news: the state stays offline until the client
// reaches the service (a pass) or its run ends otherwise.
void SyncSupervisor::set_phase_unless_offline(SyncState::Phase phase)
{
    if (m_state.phase != SyncState::Phase::Offline)
        set_phase(phase);
}

void SyncSupervisor::announce_running()
{
    const bool now = running();
    if (now == m_last_running)
        return;
    m_last_running = now;
    m_running_changed.emit(now);
}

// A client that keeps running offline (2.5 always, 2.4 in monitor mode) says
// so and retries by itself: the state says offline, nothing is restarted.
void SyncSupervisor::follow_service(const LiveOutputReader::Outcome& outcome)
{
    if (!outcome.service_reachable)
        return;
    if (!*outcome.service_reachable) {
        if (m_state.phase != SyncState::Phase::Offline)
            g_debug("The client cannot reach the OneDrive service; it keeps trying.");
        set_phase(SyncState::Phase::Offline);
        return;
    }
    // Back: the next pass says what the client does.
    m_network_wait->cancel();
    set_phase(SyncState::Phase::Starting);
}

void SyncSupervisor::retry_after_network()
{
    const std::string folder = m_settings.sync_dir();
    if (!m_settings.sync_enabled() || folder.empty() || busy())
        return;
    g_debug("Trying the OneDrive service again.");
    start(folder);
}

// A client that died while the machine slept is no failure to show: it is
// started again.
void SyncSupervisor::restart_after_sleep()
{
    m_asleep = false;
    const std::string folder = m_settings.sync_dir();
    if (!m_settings.sync_enabled() || folder.empty() || running())
        return;
    g_debug("The machine woke up; starting the client again.");
    start(folder);
}

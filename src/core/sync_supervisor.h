#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "core/activity_event.h"
#include "core/activity_reader.h"
#include "core/client_line.h"
#include "core/failed_items.h"
#include "core/live_output_reader.h"
#include "core/network_wait.h"
#include "core/other_clients.h"
#include "core/sleep_watch.h"
#include "core/sync_state.h"

class ChildProcess;
class ClientService;
class Client;
class Settings;
struct ChildEnd;

// The client's continuous sync run, and everything known about it: it owns
// the one monitor process, reads what it prints, judges how it ended (the one
// resync retry, the hand-over to sign-in, a failure) and keeps the SyncState
// that every surface shows. It knows nothing of windows: they observe it.
class SyncSupervisor {
public:
    SyncSupervisor(Client& client, Settings& settings, ClientService& service);
    // With the network followed through `network` (tests hand in their own).
    SyncSupervisor(Client& client, Settings& settings, ClientService& service,
                   std::unique_ptr<NetworkWait> network_wait);
    ~SyncSupervisor();
    SyncSupervisor(const SyncSupervisor&) = delete;
    SyncSupervisor& operator=(const SyncSupervisor&) = delete;

    // Starts the monitor on `folder`, which becomes the sync folder, unless a
    // run is already there or on its way. A start while an earlier run is
    // still stopping waits for that run to be gone: two clients must never
    // work on one folder. An empty folder is refused: the state says so and
    // no client starts.
    void start(const std::string& folder);
    // Ends the run, gracefully (the client saves its state on SIGTERM).
    void stop();
    // The same, waited for here, for a program that ends right after
    // without its main loop (ChildProcess::end_now).
    void end_now();
    // The client runs as the user's systemd service: it is stopped there,
    // and Nimbrel's own monitor starts on `folder`.
    void take_over_from_service(const std::string& folder);
    // Another client, not Nimbrel's, syncs the account (the phase says so):
    // it is stopped (SIGTERM, SIGKILL after a grace), and Nimbrel's own
    // monitor starts on `folder`.
    void take_over_from_other_client(const std::string& folder);
    // Those clients, followed from the start that found them.
    OtherClients& other_clients() { return m_others; }
    // The sync switch: remembered for the next start, then stop or start.
    void set_enabled(bool enabled);
    // The next run the supervisor launches passes the resync (once): the
    // client's configuration changed in a way it only syncs after one.
    void resync_at_next_start() { m_resync_next = true; }
    // The client refused a big deletion online (is_big_delete_stop) and the
    // user, asked twice, lets it through: one run with --force, never
    // remembered, then the monitor again. Refused (false) in any other state.
    bool allow_big_delete();
    // The client asked for a resync (is_resync_question) and the user says
    // yes: the monitor starts with the resync options. Refused (false) in
    // any other state.
    bool resync_now();
    // The user keeps sync stopped after that refusal: the switch goes off.
    void keep_stopped();
    // Nimbrel wrote the user's exclusion change into the client's
    // configuration: the resync the client asks for next is the user's own
    // doing, and starts without a question (the activity says so).
    void note_own_configuration_change() { m_own_configuration_change = true; }
    // A run is there, or asked for, and not being stopped.
    bool running() const;
    // Some client process of a run is still alive (a stopped run included).
    bool busy() const;

    const SyncState& state() const { return m_state; }
    const LiveOutputReader::TransferMap& active_transfers() const { return m_reader.transfers(); }
    // The same by the path the client names, at every depth.
    const LiveOutputReader::TransferMap& active_path_transfers() const { return m_reader.path_transfers(); }

    // What a piece of the client's output changed on screen.
    sigc::signal<void(const LiveOutputReader::Outcome&)>& signal_activity() { return m_activity; }
    sigc::signal<void(const SyncState&)>& signal_state_changed() { return m_state_changed; }
    // running() changed.
    sigc::signal<void(bool)>& signal_running_changed() { return m_running_changed; }
    // A run failed for good: its exit code and what it printed (its tail).
    sigc::signal<void(int, const std::string&)>& signal_failed() { return m_failed; }
    // What happened, for the activity view: what the client printed (raw,
    // for the details of errors), and the events of each piece, the run's
    // own events (started, stopped, failed, resync, sign-in) among them.
    sigc::signal<void(const std::string&)>& signal_output() { return m_output; }
    sigc::signal<void(std::vector<ActivityEvent>)>& signal_events() { return m_events; }
    // A pass ended with failed items other than those of the pass before it
    // (one notice per such pass, not again while the same items fail).
    sigc::signal<void(const FailedItems::Pass&)>& signal_new_failed_items() { return m_new_failed_items; }
    // The last complete pass's failed items, with the client's reasons.
    const FailedItems::Pass& failed_items() const { return m_failed_items.last_pass(); }
    // The client no longer accepts its sign-in.
    sigc::signal<void()>& signal_sign_in_needed() { return m_sign_in_needed; }
    // Runs `work` once no client process of a run is left: at once when
    // there is none, else when the last one has ended (after a stop).
    void when_idle(std::function<void()> work);

    // Tests and the one-off syncs feed output and ends as the client would.
    void read_output_for(const std::string& chunk);

private:
    struct Run;
    enum class RunKind { Monitor, Resync, ResyncAfterExclusion, ForcedDeletion };
    void launch(const std::string& folder, RunKind kind);
    void on_output(const std::shared_ptr<Run>& run, const std::string& chunk);
    void on_end(const std::shared_ptr<Run>& run, const ChildEnd& end);
    void judge(const Run& run, const ChildEnd& end);
    void forget_reader_state();
    void stop_for_big_delete(const Run& run, int code, std::string output);
    SyncState waiting_for_user(SyncState::Stop stop, const Run& run, int code, std::string output,
                               std::string message) const;
    void set_state(SyncState state);
    void set_phase(SyncState::Phase phase);
    void set_phase_unless_offline(SyncState::Phase phase);
    void follow_activity(const LiveOutputReader::Outcome& outcome);
    void announce_running();
    void run_idle_work();
    void follow_service(const LiveOutputReader::Outcome& outcome);
    void retry_after_network();
    void start_unless_service(const std::string& folder, unsigned start);
    void on_service_changed(bool running);
    void on_other_client_changed(bool running);
    void restart_after_sleep();
    void note(ActivityEvent::Kind kind, int count = 0, std::string text = {});
    void follow_failed_items(const std::string& chunk, const std::string& folder);
    void take_failed_pass();

    Client& m_client;
    Settings& m_settings;
    ClientService& m_service;
    std::shared_ptr<Run> m_run;
    // A run that was stopped and has not ended yet.
    std::shared_ptr<Run> m_stopping;
    // The folder of a start that waits for m_stopping to end.
    std::string m_start_after_stop;
    bool m_starting = false;
    bool m_resync_next = false;
    // Numbers the starts, so the end of an abandoned one's clean-up starts nothing.
    unsigned m_starts = 0;
    bool m_last_running = false;

    OtherClients m_others;
    std::unique_ptr<NetworkWait> m_network_wait;
    SleepWatch m_sleep_watch;
    // Between logind's "going to sleep" and the wake-up: a client that ends
    // meanwhile is started again on waking, without a word.
    bool m_asleep = false;

    // Callbacks of helper runs find it expired once this object is gone.
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);

    LiveOutputReader m_reader;
    ActivityReader m_activity_reader;
    std::string m_reader_folder;
    LiveOutputReader::Outcome m_outcome;
    ClientLineStream m_failed_lines;
    bool m_own_configuration_change = false;
    FailedItems m_failed_items;
    SyncState m_state;

    sigc::signal<void(const LiveOutputReader::Outcome&)> m_activity;
    sigc::signal<void(const SyncState&)> m_state_changed;
    sigc::signal<void(bool)> m_running_changed;
    sigc::signal<void(int, const std::string&)> m_failed;
    sigc::signal<void()> m_sign_in_needed;
    sigc::signal<void(const FailedItems::Pass&)> m_new_failed_items;
    sigc::signal<void(const std::string&)> m_output;
    sigc::signal<void(std::vector<ActivityEvent>)> m_events;
    std::vector<std::function<void()>> m_idle_work;
};

#pragma once

#include <string>

// The client's continuous sync run: how it is started and how its end is read.
namespace sync_command {

// Options of the client's monitor run.
inline constexpr const char* monitor_option = "--monitor";
inline constexpr const char* syncdir_option = "--syncdir";
inline constexpr const char* resync_option = "--resync";
inline constexpr const char* resync_auth_option = "--resync-auth";

// The shell command line of a monitor run on `sync_dir`, with the resync
// options when `resync` is set. The executable and the folder are one shell
// word each; the shell execs the client, so the process the runner reports is
// the client itself (stdbuf execs it in turn).
std::string build(const std::string& client_executable, const std::string& sync_dir, bool resync);

// Whether the run's output asks for a resync, or for a new sign-in, or ends
// with the service out of reach (the phrases live in ClientLine).
bool needs_resync(const std::string& output);
bool needs_reauthorisation(const std::string& output);
bool lost_the_network(const std::string& output);

// What to do once a run has ended.
enum class SyncEnd {
    Stopped,            // the program stopped it
    RetryWithResync,    // a normal run asked for a resync: one retry with it
    Reauthorise,        // the client needs a new sign-in
    NetworkUnavailable, // a non-zero exit after the client last said it cannot reach the service
    Failed,             // any other non-zero exit code, -1 for a signal
    Clean,              // exit code 0
};

SyncEnd judge(bool stop_requested, bool was_resync_run, int exit_code, const std::string& output);

}  // namespace sync_command

#pragma once

#include <cstddef>
#include <string>

// How the client's continuous sync run's end is read (Client starts it).
namespace sync_command {

// Whether the run's output asks for a resync, or for a new sign-in, or ends
// with the service out of reach (the phrases live in ClientLine).
bool needs_resync(const std::string& output);
bool needs_reauthorisation(const std::string& output);
bool lost_the_network(const std::string& output);

// What to do once a run has ended.
enum class SyncEnd {
    Stopped,            // the program stopped it
    BigDelete,          // the client refused to delete many items online: the user decides
    RetryWithResync,    // a normal run asked for a resync: one retry with it
    Reauthorise,        // the client needs a new sign-in
    NetworkUnavailable, // a non-zero exit after the client last said it cannot reach the service
    Failed,             // any other non-zero exit code, -1 for a signal
    Clean,              // exit code 0
};

SyncEnd judge(bool stop_requested, bool was_resync_run, int exit_code, const std::string& output);

// The client's own reason for a failed run, for people: its last "ERROR:"
// line without the prefix (or, when that line only announces the message,
// the "Error Message:" line after it), with credentials hidden as
// everywhere Nimbrel shows the client's words (login::redact_tokens), valid
// UTF-8 and at most `max_chars` characters. Empty when it printed none.
std::string client_error_line(const std::string& output, std::size_t max_chars = 160);

}  // namespace sync_command

#include "core/sync_command.h"

#include "core/client_line.h"
#include "core/resync_request.h"

namespace sync_command {

bool needs_resync(const std::string& output) { return says_resync_needed(output); }

bool needs_reauthorisation(const std::string& output) { return says_reauth_needed(output); }

bool lost_the_network(const std::string& output) { return is_network_end(output); }

SyncEnd judge(bool stop_requested, bool was_resync_run, int exit_code, const std::string& output)
{
    if (stop_requested)
        return SyncEnd::Stopped;
    // Newer clients say it with exit code 78 as well as in words.
    if (!was_resync_run && (needs_resync(output) || exit_code == resync_request::exit_code))
        return SyncEnd::RetryWithResync;
    if (needs_reauthorisation(output))
        return SyncEnd::Reauthorise;
    // Offline is a state to wait out, not an error to show; a clean exit
    // stays clean whatever it said on the way.
    if (exit_code != 0 && lost_the_network(output))
        return SyncEnd::NetworkUnavailable;
    return exit_code == 0 ? SyncEnd::Clean : SyncEnd::Failed;
}

}  // namespace sync_command

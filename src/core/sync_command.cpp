#include "core/sync_command.h"

#include "core/client_line.h"
#include "core/shell_quote.h"

namespace sync_command {

namespace {

// Line-buffered standard output, so the client's progress reaches the pipe
// line by line instead of in 4 KiB blocks.
constexpr const char* line_buffered_prefix = "stdbuf -oL";

}  // namespace

std::string build(const std::string& client_executable, const std::string& sync_dir, bool resync)
{
    // "exec": dash does not replace itself by a command whose line ends in a
    // redirection, and a stop would then end only the shell.
    std::string line = std::string("exec ") + line_buffered_prefix + " " + shell_quote(client_executable) + " " +
                       monitor_option + " " + syncdir_option + " " + shell_quote(sync_dir);
    if (resync)
        line += std::string(" ") + resync_option + " " + resync_auth_option;
    return line + " 2>&1";
}

bool needs_resync(const std::string& output) { return says_resync_needed(output); }

bool needs_reauthorisation(const std::string& output) { return says_reauth_needed(output); }

bool lost_the_network(const std::string& output) { return is_network_end(output); }

SyncEnd judge(bool stop_requested, bool was_resync_run, int exit_code, const std::string& output)
{
    if (stop_requested)
        return SyncEnd::Stopped;
    if (!was_resync_run && needs_resync(output))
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

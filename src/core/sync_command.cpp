#include "core/sync_command.h"

#include "core/shell_quote.h"

#include <initializer_list>

namespace sync_command {

namespace {

// Line-buffered standard output, so the client's progress reaches the pipe
// line by line instead of in 4 KiB blocks.
constexpr const char* line_buffered_prefix = "stdbuf -oL";

// The client's phrases, case as it prints them. "--resync is needed" is how
// 2.4.23 (Debian 12's client) asks after a database consistency problem.
constexpr std::initializer_list<const char*> resync_phrases = {
    "--resync is required", "--resync needed", "a --resync is required", "--resync is needed"};
constexpr std::initializer_list<const char*> reauthorisation_phrases = {
    "--reauth", "need to re-authorise", "AADSTS"};

bool contains_any(const std::string& text, std::initializer_list<const char*> phrases)
{
    for (const char* phrase : phrases) {
        if (text.find(phrase) != std::string::npos)
            return true;
    }
    return false;
}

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

bool needs_resync(const std::string& output) { return contains_any(output, resync_phrases); }

bool needs_reauthorisation(const std::string& output) { return contains_any(output, reauthorisation_phrases); }

SyncEnd judge(bool stop_requested, bool was_resync_run, int exit_code, const std::string& output)
{
    if (stop_requested)
        return SyncEnd::Stopped;
    if (!was_resync_run && needs_resync(output))
        return SyncEnd::RetryWithResync;
    if (needs_reauthorisation(output))
        return SyncEnd::Reauthorise;
    return exit_code == 0 ? SyncEnd::Clean : SyncEnd::Failed;
}

}  // namespace sync_command

#include "core/sync_command.h"

#include <initializer_list>

namespace sync_command {

namespace {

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

#include "core/sync_command.h"

#include "core/client_line.h"
#include "core/login_output.h"
#include "core/trim.h"

#include <glib.h>
#include <glibmm/ustring.h>

#include <vector>
#include "core/big_delete.h"
#include "core/resync_request.h"

namespace sync_command {

bool needs_resync(const std::string& output) { return says_resync_needed(output); }

bool needs_reauthorisation(const std::string& output) { return says_reauth_needed(output); }

bool lost_the_network(const std::string& output) { return is_network_end(output); }

SyncEnd judge(bool stop_requested, bool was_resync_run, int exit_code, const std::string& output)
{
    if (stop_requested)
        return SyncEnd::Stopped;
    // Before the resync: the client's refusal suggests a --resync as well,
    // and a resync is no way past it.
    if (big_delete::ended_with_big_delete(exit_code, output))
        return SyncEnd::BigDelete;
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

namespace {

constexpr char kErrorPrefix[] = "ERROR:";
constexpr char kMessageLabel[] = "Error Message:";
constexpr char kBlanks[] = " \t\r";

std::vector<std::string> trimmed_lines(const std::string& output)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= output.size()) {
        std::size_t end = output.find('\n', from);
        if (end == std::string::npos)
            end = output.size();
        lines.push_back(trim(output.substr(from, end - from), kBlanks));
        from = end + 1;
    }
    return lines;
}

}  // namespace

std::string client_error_line(const std::string& output, std::size_t max_chars)
{
    const std::vector<std::string> lines = trimmed_lines(output);
    std::string reason;
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (lines[i].rfind(kErrorPrefix, 0) != 0)
            continue;
        reason = trim(lines[i].substr(sizeof kErrorPrefix - 1), kBlanks);
        // "ERROR: Microsoft OneDrive API returned an error with the following
        // message:" says nothing itself; the message is on a line of its own.
        if (!reason.empty() && reason.back() == ':') {
            for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j) {
                if (lines[j].rfind(kMessageLabel, 0) == 0) {
                    reason = trim(lines[j].substr(sizeof kMessageLabel - 1), kBlanks);
                    break;
                }
            }
        }
        break;
    }
    if (reason.empty())
        return {};
    gchar* valid = g_utf8_make_valid(reason.data(), static_cast<gssize>(reason.size()));
    Glib::ustring text = login::redact_tokens(valid);
    g_free(valid);
    if (text.size() > max_chars)
        text = text.substr(0, max_chars - 1) + "…";
    return text.raw();
}

}  // namespace sync_command

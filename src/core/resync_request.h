#pragma once

#include <string>

// Why the client asks for a resync, read from how its run ended. The client
// has said so in several wordings and with two exit codes: 126 up to 2.5.11
// (and in the 2.4 series), 78 in the releases after it.
namespace resync_request {

constexpr int exit_code = 78;
constexpr int older_exit_code = 126;

enum class Cause {
    None,
    ConfigurationChanged,  // sync_dir, skip_dir, skip_file, sync_list … changed since the last run
    CacheState,            // the client's own record of the folder is out of step
    DatabaseConsistency,   // 2.4's and 2.5's database check failed
    ExitCodeOnly,          // exit code 78 with none of the wordings above
};

// The cause the run's output and exit code give. A 126 without the client's
// wording is not taken for a resync request: stdbuf, which starts the client,
// exits 126 when it cannot run it.
Cause cause(int exit_code, const std::string& output);

inline bool needed(int exit_code, const std::string& output) { return cause(exit_code, output) != Cause::None; }

// Whether Nimbrel may start the resync without asking: only after a change
// of the configuration that Nimbrel itself wrote for the user (an exclusion
// the user changed). Any other request asks first, since a resync can bring
// back older versions of files.
bool may_resync_unasked(Cause cause, bool own_configuration_change);

}  // namespace resync_request

#pragma once

#include "core/client.h"

#include <string>
#include <vector>

// The client's refusal to delete a large amount of data online: when more
// items than its `classify_as_big_delete` (1000 by default) would go at once,
// it prints its error and exits instead. Both series' wording:
//   2.4: "ERROR: An attempt to remove a large volume of data from OneDrive has
//         been detected. Exiting client to preserve data on OneDrive"
//   2.5: "... Exiting client to preserve your data on Microsoft OneDrive",
//        then "ERROR: The total number of items being deleted is: N".
namespace big_delete {

constexpr const char* force_option = "--force";

struct Stop {
    bool detected = false;
    // How many items the deletion would have removed; -1 when the client did
    // not say (2.4 prints no count).
    long items = -1;
    // The item the client was about to delete online (a folder, usually),
    // relative to the sync folder; empty when its line did not come right
    // before the error.
    std::string path;
};

// The line is the client's big-delete error.
bool is_big_delete_line(const std::string& line);

// Reads a run's output (the last big delete in it counts).
Stop read(const std::string& output, const std::string& sync_dir);

// A run that ended this way: it said so and exited non-zero.
bool ended_with_big_delete(int exit_code, const std::string& output);

// The arguments of the one run that lets the deletion through: a single sync
// of the folder with --force, never a monitor, so that the permission ends
// with the run. The client refuses a second instance, so the monitor must
// have ended before this one starts.
std::vector<std::string> force_arguments(const Client::Version& version, const std::string& sync_dir);

}  // namespace big_delete

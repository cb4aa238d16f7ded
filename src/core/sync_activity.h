#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reads the client's monitor-mode output as it arrives and says what it
// changes: the status line, the record of top-level entries with a transfer in
// progress, and the states of the list's rows. It knows nothing of widgets;
// the main window applies what it answers.
namespace sync_activity {

// Row and transfer states that the live output writes.
inline constexpr std::string_view kUploading = "Uploading";
inline constexpr std::string_view kDownloading = "Downloading";
inline constexpr std::string_view kSynced = "Synced";
// A row showing exactly this text keeps it when a sync pass completes.
inline constexpr std::string_view kSkipped = "Skipped";

// Top-level entry name -> "Uploading" or "Downloading".
using TransferMap = std::map<std::string, std::string>;

// The visible end state of one piece of output. Applying it gives the same
// screen as applying every line's effects one after the other: the status
// line ends on its last text and each row on its last state.
struct Outcome {
    // The last text written to the status line, if any ("Sync: ...").
    std::optional<std::string> status_line;
    // A line ended a sync pass: every row not showing "Skipped" turns "Synced".
    bool pass_completed = false;
    // Names given a state before the last completion: that completion found
    // them showing a live state, never "Skipped", so they turn "Synced".
    // Sorted.
    std::vector<std::string> named_before_completion;
    // Top-level name -> the last state given after the last completion,
    // sorted by name.
    std::vector<std::pair<std::string, std::string>> row_states;

    // The state a row for `name` that showed `current` before the piece must
    // show now, or nothing when the piece leaves it alone.
    std::optional<std::string> state_for_row(const std::string& name, std::string_view current) const;
};

// Appends `chunk` (any piece of output: several lines, part of one, or both)
// to `pending`, consumes every line it completes, updates `active_transfers`,
// and answers what the piece changes on screen. `pending` keeps the text after
// the last newline for the next piece. Paths that begin with `sync_dir` are
// made relative to it.
Outcome read_output(std::string& pending, std::string_view chunk, std::string_view sync_dir,
                    TransferMap& active_transfers);
// The same, writing over `outcome`: its strings and vectors keep their
// storage from one piece to the next, so that a client printing without
// pause costs no allocation for the answer.
void read_output(std::string& pending, std::string_view chunk, std::string_view sync_dir,
                 TransferMap& active_transfers, Outcome& outcome);

// A relative path as the status line shows it: whole up to 60 bytes, else
// "..." and the longest tail of at most 57 bytes that starts on a UTF-8
// character boundary, so the cut never splits a character.
std::string shorten_path(std::string_view path);

}  // namespace sync_activity

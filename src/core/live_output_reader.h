#pragma once

#include "core/client_line.h"
#include "core/entry_state.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reads one run of the client's monitor output as it arrives and says what it
// changes: the status line, the top-level entries with a transfer in progress,
// and the states of the list's rows. It knows nothing of widgets; the main
// window applies what it answers. Both series' wordings are understood
// (ClientLine reads each line).
class LiveOutputReader {
public:
    // Top-level entry name -> Uploading or Downloading.
    using TransferMap = std::map<std::string, EntryState>;

    // The visible end state of one piece of output. Applying it gives the same
    // screen as applying every line's effects one after the other: the status
    // line ends on its last text and each row on its last state.
    struct Outcome {
        // The last text written to the status line, if any ("Sync: ...").
        std::optional<std::string> status_line;
        // A line ended a sync pass: every row not Skipped (nor Not synced)
        // turns Synced.
        bool pass_completed = false;
        // Names given a state before the last completion: that completion
        // found them showing a live state, never Skipped, so they turn Synced.
        // Sorted.
        std::vector<std::string> named_before_completion;
        // Top-level name -> the last state given after the last completion,
        // sorted by name.
        std::vector<std::pair<std::string, EntryState>> row_states;
        // The same at every depth: the paths (relative to the sync folder)
        // the client named before the last completion, and each path's last
        // state after it, both sorted by path.
        std::vector<std::string> paths_before_completion;
        std::vector<std::pair<std::string, EntryState>> path_states;

        // What the piece says of the pass, by the last of its lines that says
        // anything: work under way, the pass completed, or the monitor
        // waiting for changes.
        enum class Pass { Unchanged, Working, Completed, Waiting };
        Pass pass = Pass::Unchanged;
        // The path (relative) named by the piece's last working line, if any.
        std::string current_item;
        // Items the client announced for its pass in this piece (-1: none),
        // and the files it finished in this piece.
        int items_announced = -1;
        int items_done = 0;
        // The last word of the piece on the service: lost (false) or back
        // (true); none when the piece says nothing of it.
        std::optional<bool> service_reachable;

        // The state a row for `name` that showed `current` before the piece
        // must show now, or nothing when the piece leaves it alone.
        std::optional<EntryState> state_for_row(const std::string& name, EntryState current) const;
    };

    explicit LiveOutputReader(std::string sync_dir = {});

    // Reads `chunk` (several lines, part of one, or both): every line it
    // completes is read; the text after the last newline waits for the next
    // piece. Only whole lines count, so a line cut anywhere reads the same.
    Outcome read(std::string_view chunk);
    // The same, writing over `outcome`, whose storage serves the next piece.
    void read(std::string_view chunk, Outcome& outcome);

    // A new run: the unfinished last line of the one before and its
    // transfers are forgotten, so nothing joins the next run's first line.
    void reset();

    const std::string& pending() const { return m_lines.pending(); }
    // The memory held for the output's lines, for tests that bound it.
    std::size_t held_bytes() const { return m_lines.held_bytes() + m_status_path.capacity(); }
    const TransferMap& transfers() const { return m_transfers; }
    // The transfers under way by the path the client names, at every depth.
    const TransferMap& path_transfers() const { return m_path_transfers; }

private:
    void apply(const ClientLine& line, Outcome& outcome);
    void note_pass(const ClientLine& line, const std::string& shown, Outcome& outcome);
    void set_row(const std::string& path, EntryState state, Outcome& outcome);
    void complete_pass(Outcome& outcome);
    static void keep_last_per_path(Outcome& outcome);

    std::string m_sync_dir;
    ClientLineStream m_lines;
    TransferMap m_transfers;
    TransferMap m_path_transfers;
    // The status the piece read so far ends on: a text, and the path shown
    // after it (none for texts that name no path).
    const char* m_status_text = nullptr;
    std::string m_status_path;
};

// A relative path as the status line shows it: whole up to 60 bytes, else
// "..." and the longest tail of at most 57 bytes that starts on a UTF-8
// character boundary, so the cut never splits a character.
std::string shorten_path(std::string_view path);

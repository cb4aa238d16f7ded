/*
 * Turns pieces of the client's output into an Outcome: a status line, the pass's progress, and new
 * states for rows and paths. read() clears the Outcome and feeds the piece; each parsed line goes
 * through apply(), which lets note_pass() record progress, picks the status words, and calls
 * set_row() or complete_pass(). Afterwards read() sorts the lists, which state_for_row() needs for
 * its binary searches. Transfers under way are remembered between pieces until they end, a pass
 * completes or reset() is called.
 */
#include "core/live_output_reader.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <algorithm>
#include <memory>

namespace {

using Kind = ClientLine::Kind;

constexpr std::size_t kMaxShownPathBytes = 60;
constexpr std::string_view kEllipsis = "...";
// TRANSLATORS: opens the status line at the bottom of the main window
// ("Sync: Processing file list..."); keep the space after it.
constexpr const char* kStatusPrefix = N_("Sync: ");
constexpr const char* kDash = " \u2014 ";

// The status line's words for the lines that name no path (message ids,
// translated once a piece's last one is known).
const char* status_text(Kind kind)
{
    switch (kind) {
    case Kind::MonitorInterval: return N_("Monitor running — waiting for changes");
    case Kind::WatchingLocal: return N_("Watching for local changes...");
    case Kind::InitialSync: return N_("Performing initial sync...");
    case Kind::PassStarted: return N_("Starting sync...");
    case Kind::FetchingItems: return N_("Fetching file list from OneDrive...");
    case Kind::ProcessingItems: return N_("Processing file list...");
    case Kind::SyncingChanges: return N_("Syncing changes...");
    case Kind::ResumingDownloads: return N_("Resuming interrupted downloads...");
    case Kind::ItemsToDownload: return N_("Starting downloads...");
    case Kind::PassCompleted: return N_("Sync complete");
    case Kind::Terminating: return N_("Sync stopping...");
    // Null tells apply() to leave the status as it was, and note_pass() that the line is no sign
    // of work.
    default: return nullptr;
    }
}

// The verb shown before a path.
const char* path_verb(Kind kind)
{
    switch (kind) {
    case Kind::UploadStarted:
    case Kind::UploadProgress:
    case Kind::UploadedNew:
    case Kind::UploadedModified: return N_("Uploading");
    case Kind::DownloadStarted:
    case Kind::DownloadProgress:
    case Kind::Downloaded: return N_("Downloading");
    case Kind::DeletedLocally:
    case Kind::DeletedOnline: return N_("Deleting");
    case Kind::DirectoryCreated: return N_("Creating folder");
    case Kind::Moved: return N_("Moving");
    default: return nullptr;
    }
}

// The main list's rows are top-level entries: "Docs/a/b.txt" gives "Docs", and a path without a
// slash gives itself.
std::string top_level(const std::string& path) { return path.substr(0, path.find('/')); }

// Paths are the client's bytes; the label needs valid UTF-8.
std::string valid_text(std::string text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    // GLib allocates the repaired copy, so it has to be released with g_free.
    std::unique_ptr<char, decltype(&g_free)> made(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())),
                                                   &g_free);
    return made.get();
}

}  // namespace

// News after a completion outranks the completion. If a piece uploads x, completes the pass and
// then starts uploading y, y is Uploading, x is Synced, and an unnamed z becomes Synced unless it
// shows Skipped or NotSynced.
std::optional<EntryState> LiveOutputReader::Outcome::state_for_row(const std::string& name, EntryState current) const
{
    const auto named = std::lower_bound(row_states.begin(), row_states.end(), name,
                                        [](const auto& entry, const std::string& key) { return entry.first < key; });
    if (named != row_states.end() && named->first == name)
        return named->second;
    if (!pass_completed)
        return std::nullopt;
    // Asked before the check below: a pass that named the entry did handle it, even if the row
    // still shows it as left out.
    if (std::binary_search(named_before_completion.begin(), named_before_completion.end(), name))
        return EntryState::Synced;
    // The client leaves these out of every pass.
    if (current == EntryState::Skipped || current == EntryState::NotSynced)
        return std::nullopt;
    return EntryState::Synced;
}

LiveOutputReader::LiveOutputReader(std::string sync_dir) : m_sync_dir(std::move(sync_dir)) {}

LiveOutputReader::Outcome LiveOutputReader::read(std::string_view chunk)
{
    Outcome outcome;
    read(chunk, outcome);
    return outcome;
}

// The caller may pass the same Outcome again and again; every field is put back first, so nothing
// of an earlier piece remains. An items_announced of -1 means that this piece announced no count.
void LiveOutputReader::read(std::string_view chunk, Outcome& outcome)
{
    outcome.status_line.reset();
    outcome.pass_completed = false;
    outcome.named_before_completion.clear();
    outcome.row_states.clear();
    outcome.paths_before_completion.clear();
    outcome.path_states.clear();
    outcome.pass = Outcome::Pass::Unchanged;
    outcome.current_item.clear();
    outcome.items_announced = -1;
    outcome.items_done = 0;
    outcome.service_reachable.reset();
    m_status_text = nullptr;
    m_lines.feed(chunk, m_sync_dir, [this, &outcome](const ClientLine& line, std::string_view) { apply(line, outcome); });
    // Only the piece's last status reaches the screen: it alone is written.
    if (m_status_text && m_status_path.empty())
        outcome.status_line = _(kStatusPrefix) + std::string(_(m_status_text));
    else if (m_status_text)
        outcome.status_line =
            valid_text(_(kStatusPrefix) + std::string(_(m_status_text)) + kDash + shorten_path(m_status_path));
    // Two completions in one piece can name the same entry twice.
    std::sort(outcome.named_before_completion.begin(), outcome.named_before_completion.end());
    outcome.named_before_completion.erase(
        std::unique(outcome.named_before_completion.begin(), outcome.named_before_completion.end()),
        outcome.named_before_completion.end());
    // No duplicates to remove here, since set_row() keeps one state per name.
    std::sort(outcome.row_states.begin(), outcome.row_states.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    keep_last_per_path(outcome);
}

// Each path keeps the state its last line gave it.
void LiveOutputReader::keep_last_per_path(Outcome& outcome)
{
    auto& named = outcome.paths_before_completion;
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    auto& states = outcome.path_states;
    // The sort must be stable: equal paths stay in order of arrival, so the last of each run is
    // the latest news. For a Uploading, b Synced, a Synced, the run of a ends with Synced and that
    // one is kept.
    std::stable_sort(states.begin(), states.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto kept = states.begin();
    for (auto at = states.begin(); at != states.end(); ++at) {
        auto next = std::next(at);
        if (next != states.end() && next->first == at->first)
            continue;
        // Skips moving an element onto itself, which could lose its path.
        if (kept != at)
            *kept = std::move(*at);
        ++kept;
    }
    states.erase(kept, states.end());
}

void LiveOutputReader::reset()
{
    m_lines.reset();
    m_transfers.clear();
    m_path_transfers.clear();
}

void LiveOutputReader::apply(const ClientLine& line, Outcome& outcome)
{
    // A moved entry is shown under the path it has now.
    const std::string& shown = line.kind == Kind::Moved ? line.new_path : line.path;
    note_pass(line, shown, outcome);
    // A progress line without a path falls through with no status text of its own, so the status
    // set by the lines before it stays.
    if (const char* verb = path_verb(line.kind); verb && !shown.empty()) {
        m_status_text = verb;
        m_status_path = shown;
    } else if (line.kind == Kind::ItemsToDownload && line.count == 0) {
        // An older client announces an empty pass this way.
        complete_pass(outcome);
        // complete_pass() has set the status to the completion; going on would serve no purpose,
        // as this kind has no row to set.
        return;
    } else if (const char* text = status_text(line.kind)) {
        m_status_text = text;
        m_status_path.clear();
    }

    switch (line.kind) {
    case Kind::UploadStarted:
    case Kind::UploadProgress:
        set_row(line.path, EntryState::Uploading, outcome);
        break;
    case Kind::DownloadStarted:
    case Kind::DownloadProgress:
        set_row(line.path, EntryState::Downloading, outcome);
        break;
    case Kind::Downloaded:
    case Kind::UploadedNew:
    case Kind::UploadedModified:
        set_row(line.path, EntryState::Synced, outcome);
        break;
    case Kind::TransferFailed:
        // Not on OneDrive yet: the next pass tries again.
        set_row(line.path, EntryState::Pending, outcome);
        break;
    case Kind::PassCompleted:
        complete_pass(outcome);
        break;
    default:
        break;
    }
}

// Must run before apply() handles a completion, because an announcement of 0 items first counts as
// work here and complete_pass() then corrects it to Completed.
void LiveOutputReader::note_pass(const ClientLine& line, const std::string& shown, Outcome& outcome)
{
    switch (line.kind) {
    case Kind::NetworkLost:
        outcome.service_reachable = false;
        return;
    case Kind::NetworkRestored:
        outcome.service_reachable = true;
        return;
    // Returns early: this kind also has a status text, and the test at the end would turn Waiting
    // into Working.
    case Kind::MonitorInterval:
        outcome.pass = Outcome::Pass::Waiting;
        return;
    case Kind::PassCompleted:
        outcome.pass = Outcome::Pass::Completed;
        outcome.current_item.clear();
        return;
    case Kind::ItemsToDownload:
        // The count starts over here, so items_done covers the downloads after the announcement:
        // one download, "5 items", then two downloads give 5 announced and 2 done.
        outcome.items_announced = line.count;
        outcome.items_done = 0;
        break;
    case Kind::Downloaded:
        ++outcome.items_done;
        break;
    case Kind::UploadStarted:
    case Kind::UploadProgress:
    case Kind::UploadedNew:
    case Kind::UploadedModified:
        // The client uploads once its downloads are over: the count it
        // announced is of downloads, and no longer tells how far the pass is.
        outcome.items_announced = 0;
        outcome.items_done = 0;
        break;
    default:
        break;
    }
    if (path_verb(line.kind) && !shown.empty()) {
        outcome.pass = Outcome::Pass::Working;
        outcome.current_item = shown;
    } else if (status_text(line.kind) && line.kind != Kind::Terminating) {
        outcome.pass = Outcome::Pass::Working;
        outcome.current_item.clear();
    }
}

// 2.4's progress bar names no path: the transfer it draws was named already.
void LiveOutputReader::set_row(const std::string& path, EntryState state, Outcome& outcome)
{
    if (path.empty())
        return;
    const std::string name = top_level(path);
    const bool transfer = state == EntryState::Uploading || state == EntryState::Downloading;
    // Any state other than a transfer ends the one remembered for this path and its row.
    if (transfer) {
        m_transfers[name] = state;
        m_path_transfers[path] = state;
    } else {
        m_transfers.erase(name);
        m_path_transfers.erase(path);
    }
    // Appended without a search; keep_last_per_path() drops the older states once the piece is
    // read.
    outcome.path_states.emplace_back(path, state);
    for (auto& [named, given] : outcome.row_states)
        if (named == name) {
            given = state;
            return;
        }
    outcome.row_states.emplace_back(name, state);
}

// Everything named so far moves to the "before completion" lists and the state lists are emptied,
// so whatever they hold at the end of the piece came after the last completion.
void LiveOutputReader::complete_pass(Outcome& outcome)
{
    m_transfers.clear();
    m_path_transfers.clear();
    m_status_text = status_text(Kind::PassCompleted);
    m_status_path.clear();
    outcome.pass_completed = true;
    outcome.pass = Outcome::Pass::Completed;
    outcome.current_item.clear();
    for (auto& [name, state] : outcome.row_states)
        outcome.named_before_completion.push_back(std::move(name));
    outcome.row_states.clear();
    for (auto& [path, state] : outcome.path_states)
        outcome.paths_before_completion.push_back(std::move(path));
    outcome.path_states.clear();
}

std::string shorten_path(std::string_view path)
{
    if (path.size() <= kMaxShownPathBytes)
        return std::string(path);
    // Keeps the end of the path, where the file name is. A path of 100 bytes starts at byte 43 and
    // keeps 57, which with the three dots makes 60; skipping a split character only shortens it.
    std::size_t start = path.size() - (kMaxShownPathBytes - kEllipsis.size());
    // UTF-8 continuation bytes look like 10xxxxxx; a character starts elsewhere.
    while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80)
        ++start;
    return std::string(kEllipsis).append(path.substr(start));
}

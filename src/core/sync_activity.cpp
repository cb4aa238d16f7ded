#include "core/sync_activity.h"

#include <glib.h>

#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace sync_activity {
namespace {

// All texts below are the client's own English output, matched byte for byte
// anywhere in a line (not only at its start).

struct StatusPhrase {
    std::string_view phrase;
    std::string_view status;
};

// Tried in this order over everything not yet consumed; the first one found
// names the client's current step.
constexpr StatusPhrase kStatusPhrases[] = {
    {"Fetching items from the OneDrive API", "Fetching file list from OneDrive..."},
    {"Processing", "Processing file list..."},
    {"Number of items to download", "Starting downloads..."},
    {"Performing initial synchronisation", "Performing initial sync..."},
    {"Starting a sync with Microsoft", "Starting sync..."},
    {"Syncing changes from Microsoft OneDrive", "Syncing changes..."},
    {"Initialising filesystem inotify", "Watching for local changes..."},
    {"OneDrive synchronisation interval", "Monitor running \u2014 waiting for changes"},
    {"interrupted downloads that need to be resumed", "Resuming interrupted downloads..."},
    {"Sync with Microsoft OneDrive is complete", "Sync complete"},
    {"Received termination signal", "Sync stopping..."},
};

// A line holding any of these ends a sync pass with nothing left to do.
constexpr std::string_view kCompletionPhrases[] = {
    "Sync with Microsoft OneDrive is complete",
    "Number of items to download: 0",
    "No new or changed items",
    "No changes or items that can be applied",
};
constexpr std::string_view kCompleteStatus = "Sync complete";

struct TransferPrefix {
    std::string_view prefix;
    std::string_view state;
};

// Tried in this order on every line; each one found starts a transfer.
constexpr TransferPrefix kTransferPrefixes[] = {
    {"Uploading file:", kUploading},      {"Uploading new file:", kUploading},
    {"Uploading modified file:", kUploading}, {"Uploading:", kUploading},
    {"Downloading file:", kDownloading},  {"Downloading:", kDownloading},
};
constexpr std::size_t kPrefixCount = std::size(kTransferPrefixes);

// A line holding the finish marker ends the transfers named after these
// prefixes (indices into kTransferPrefixes, in the order they are tried). The
// progress prefixes "Uploading:" and "Downloading:" are not among them, so a
// progress line that reaches "... done" leaves its entry in transfer.
constexpr std::string_view kFinishMarker = "... done";
constexpr std::size_t kFinishPrefixes[] = {4, 0, 2, 1};

// Where the path in a transfer line ends.
constexpr std::string_view kPathEnd = " ...";
constexpr std::string_view kBlanks = " \t";

constexpr std::string_view kStatusPrefix = "Sync: ";
constexpr std::string_view kTransferSeparator = " \u2014 ";

constexpr std::size_t kMaxShownPathBytes = 60;
constexpr std::string_view kEllipsis = "...";

// Every transfer prefix contains this text, so one search for it finds every
// place in a line where any of the six can start.
constexpr std::string_view kTransferAnchor = "loading";

constexpr std::array<std::size_t, kPrefixCount> anchor_offsets()
{
    std::array<std::size_t, kPrefixCount> offsets{};
    for (std::size_t i = 0; i < kPrefixCount; ++i)
        offsets[i] = kTransferPrefixes[i].prefix.find(kTransferAnchor);
    return offsets;
}
constexpr auto kAnchorOffsets = anchor_offsets();

constexpr bool every_prefix_holds_anchor()
{
    for (std::size_t offset : kAnchorOffsets)
        if (offset == std::string_view::npos)
            return false;
    return true;
}
static_assert(every_prefix_holds_anchor(), "the anchor search would miss a transfer prefix");

// Substring search with its skip table built once (Horspool): every needle is
// looked for in every line, at the rate the client prints.
class Needle {
public:
    constexpr explicit Needle(std::string_view text) : m_text(text)
    {
        for (auto& shift : m_shift)
            shift = static_cast<unsigned char>(text.size());
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            m_shift[static_cast<unsigned char>(text[i])] = static_cast<unsigned char>(text.size() - 1 - i);
    }

    std::size_t find(std::string_view haystack, std::size_t from = 0) const
    {
        const std::size_t length = m_text.size();
        const char* data = haystack.data();
        const auto last = static_cast<unsigned char>(m_text[length - 1]);
        for (std::size_t at = from; at + length <= haystack.size();) {
            const auto c = static_cast<unsigned char>(data[at + length - 1]);
            if (c == last && std::memcmp(data + at, m_text.data(), length - 1) == 0)
                return at;
            at += m_shift[c];
        }
        return std::string_view::npos;
    }

    bool found_in(std::string_view haystack) const { return find(haystack) != std::string_view::npos; }

private:
    std::string_view m_text;
    std::array<unsigned char, 256> m_shift{};
};

constexpr std::string_view text_of(std::string_view text) { return text; }
constexpr std::string_view text_of(const StatusPhrase& entry) { return entry.phrase; }

template <typename Entry, std::size_t N, std::size_t... I>
constexpr std::array<Needle, N> needles_of(const Entry (&table)[N], std::index_sequence<I...>)
{
    return {{Needle(text_of(table[I]))...}};
}

template <typename Entry, std::size_t N>
constexpr std::array<Needle, N> needles_of(const Entry (&table)[N])
{
    return needles_of(table, std::make_index_sequence<N>());
}

constexpr auto kStatusNeedles = needles_of(kStatusPhrases);
constexpr auto kCompletionNeedles = needles_of(kCompletionPhrases);
constexpr Needle kAnchorNeedle(kTransferAnchor);
constexpr Needle kFinishNeedle(kFinishMarker);

// An entry named by a transfer line: its path below the sync folder and the
// top-level name the list's rows go by.
struct EntryPath {
    std::string_view relative;
    std::string_view top_level;
};

// The entry named after a prefix that ends at `after` in `line`.
std::optional<EntryPath> entry_after(std::string_view line, std::size_t after, std::string_view sync_dir)
{
    std::string_view text = line.substr(after);
    const std::size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    text = text.substr(0, text.find(kPathEnd));
    // A plain byte comparison: the client prints absolute paths below the
    // folder it was given, and relative ones otherwise.
    if (text.substr(0, sync_dir.size()) == sync_dir) {
        text.remove_prefix(sync_dir.size());
        if (!text.empty() && text.front() == '/')
            text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    return EntryPath{text, text.substr(0, text.find('/'))};
}

// The first position of each transfer prefix in `line`, npos where absent.
std::array<std::size_t, kPrefixCount> find_transfer_prefixes(std::string_view line)
{
    std::array<std::size_t, kPrefixCount> found;
    found.fill(std::string_view::npos);
    for (std::size_t hit = kAnchorNeedle.find(line); hit != std::string_view::npos;
         hit = kAnchorNeedle.find(line, hit + 1)) {
        for (std::size_t i = 0; i < kPrefixCount; ++i) {
            const std::size_t offset = kAnchorOffsets[i];
            if (found[i] != std::string_view::npos || hit < offset)
                continue;
            const std::string_view prefix = kTransferPrefixes[i].prefix;
            if (line.substr(hit - offset, prefix.size()) == prefix)
                found[i] = hit - offset;
        }
    }
    return found;
}

// Name -> state, one entry per name, the last write winning. Names and states
// are views into the pending text and the tables above, valid until the piece
// has been consumed. Pieces hold a few dozen lines, so a linear search over
// the few names they mention beats a hash; the newest entry is checked first
// because consecutive lines mostly name the same entry.
class LastStateByName {
public:
    void set(std::string_view name, std::string_view state)
    {
        for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
            if (entry->first == name) {
                entry->second = state;
                return;
            }
        }
        m_entries.emplace_back(name, state);
    }
    void clear() { m_entries.clear(); }
    const std::vector<std::pair<std::string_view, std::string_view>>& entries() const { return m_entries; }

private:
    std::vector<std::pair<std::string_view, std::string_view>> m_entries;
};

// An empty state in the transfer record's changes means "forget the entry".
constexpr std::string_view kForget{};

// Reads the complete lines of one piece and keeps only what is still visible
// at its end.
class PieceReader {
public:
    explicit PieceReader(std::string_view sync_dir) : m_sync_dir(sync_dir) {}

    void read_line(std::string_view line)
    {
        for (const Needle& phrase : kCompletionNeedles) {
            if (phrase.found_in(line)) {
                complete_pass();
                break;
            }
        }

        const auto prefix_at = find_transfer_prefixes(line);
        std::array<std::optional<EntryPath>, kPrefixCount> entries;
        for (std::size_t i = 0; i < kPrefixCount; ++i) {
            if (prefix_at[i] == std::string_view::npos)
                continue;
            entries[i] = entry_after(line, prefix_at[i] + kTransferPrefixes[i].prefix.size(), m_sync_dir);
            if (entries[i])
                begin_transfer(*entries[i], kTransferPrefixes[i].state);
        }

        bool names_finished_entry = false;
        for (std::size_t i : kFinishPrefixes)
            names_finished_entry = names_finished_entry || entries[i].has_value();
        if (names_finished_entry && kFinishNeedle.found_in(line)) {
            for (std::size_t i : kFinishPrefixes)
                if (entries[i])
                    finish_transfer(*entries[i]);
        }
    }

    Outcome finish(std::string_view pending, TransferMap& active_transfers) const
    {
        Outcome outcome;
        outcome.status_line = status_line(pending);
        outcome.pass_completed = m_pass_completed;
        for (std::string_view name : m_named_before_completion)
            outcome.named_before_completion.emplace(name);
        for (const auto& [name, state] : m_row_states.entries())
            outcome.row_states.emplace(name, state);
        apply_transfer_changes(active_transfers);
        return outcome;
    }

private:
    void complete_pass()
    {
        m_pass_completed = true;
        m_transfers_cleared = true;
        m_transfer_changes.clear();
        m_status = Status::complete;
        for (const auto& entry : m_row_states.entries())
            m_named_before_completion.push_back(entry.first);
        m_row_states.clear();
    }

    void begin_transfer(const EntryPath& entry, std::string_view state)
    {
        m_transfer_changes.set(entry.top_level, state);
        m_row_states.set(entry.top_level, state);
        m_status = Status::transfer;
        m_status_state = state;
        m_status_path = entry.relative;
    }

    void finish_transfer(const EntryPath& entry)
    {
        m_transfer_changes.set(entry.top_level, kForget);
        m_row_states.set(entry.top_level, kSynced);
    }

    // The status line's last text. The phrase table is consulted before the
    // lines are read, so any line that writes the status line hides its answer.
    std::optional<std::string> status_line(std::string_view pending) const
    {
        std::string text(kStatusPrefix);
        switch (m_status) {
        case Status::transfer:
            text.append(m_status_state).append(kTransferSeparator).append(shorten_path(m_status_path));
            return valid_utf8(std::move(text));
        case Status::complete:
            return text.append(kCompleteStatus);
        case Status::untouched:
            break;
        }
        for (std::size_t i = 0; i < std::size(kStatusPhrases); ++i)
            if (kStatusNeedles[i].found_in(pending))
                return text.append(kStatusPhrases[i].status);
        return std::nullopt;
    }

    // Paths are the client's bytes; the label needs valid UTF-8.
    static std::string valid_utf8(std::string text)
    {
        if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            return text;
        std::unique_ptr<gchar, decltype(&g_free)> fixed(
            g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
        return fixed.get();
    }

    void apply_transfer_changes(TransferMap& active_transfers) const
    {
        if (m_transfers_cleared)
            active_transfers.clear();
        for (const auto& [name, state] : m_transfer_changes.entries()) {
            std::string key(name);
            if (state == kForget) {
                active_transfers.erase(key);
                continue;
            }
            std::string& value = active_transfers[std::move(key)];
            if (value != state)
                value.assign(state);
        }
    }

    enum class Status { untouched, complete, transfer };

    std::string_view m_sync_dir;
    bool m_pass_completed = false;
    bool m_transfers_cleared = false;
    LastStateByName m_transfer_changes;
    LastStateByName m_row_states;
    std::vector<std::string_view> m_named_before_completion;
    Status m_status = Status::untouched;
    std::string_view m_status_state;
    std::string_view m_status_path;
};

}  // namespace

std::optional<std::string> Outcome::state_for_row(const std::string& name, std::string_view current) const
{
    if (auto named = row_states.find(name); named != row_states.end())
        return named->second;
    if (pass_completed && (named_before_completion.count(name) > 0 || current != kSkipped))
        return std::string(kSynced);
    return std::nullopt;
}

Outcome read_output(std::string& pending, std::string_view chunk, std::string_view sync_dir,
                    TransferMap& active_transfers)
{
    // Only the new piece can hold a newline: everything before it was left
    // over after the last one.
    const std::size_t old_size = pending.size();
    pending.append(chunk);
    const std::size_t last_newline = chunk.rfind('\n');
    const std::size_t consumed = last_newline == std::string_view::npos ? 0 : old_size + last_newline + 1;

    PieceReader reader(sync_dir);
    const std::string_view text(pending);
    for (std::size_t begin = 0; begin < consumed;) {
        const std::size_t end = text.find('\n', begin);
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            reader.read_line(line);
    }

    Outcome outcome = reader.finish(text, active_transfers);
    pending.erase(0, consumed);
    return outcome;
}

std::string shorten_path(std::string_view path)
{
    if (path.size() <= kMaxShownPathBytes)
        return std::string(path);
    std::size_t start = path.size() - (kMaxShownPathBytes - kEllipsis.size());
    // UTF-8 continuation bytes look like 10xxxxxx; a character starts elsewhere.
    while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80)
        ++start;
    std::string shown(kEllipsis);
    shown.append(path.substr(start));
    return shown;
}

}  // namespace sync_activity

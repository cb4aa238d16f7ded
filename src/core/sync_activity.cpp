#include "core/sync_activity.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

// Every transfer prefix ends with a colon, and OneDrive allows none in a name,
// so the few colons of a line are the only places where a prefix can end.
constexpr char kPrefixEnd = ':';

constexpr bool every_prefix_ends_with_colon()
{
    for (const auto& entry : kTransferPrefixes)
        if (entry.prefix.back() != kPrefixEnd)
            return false;
    return true;
}
static_assert(every_prefix_ends_with_colon(), "a transfer prefix would go unnoticed");

// Every completion phrase starts with one of these bytes; a line can only
// complete a pass where one of them occurs.
constexpr char kCompletionLeads[] = {'S', 'N'};

constexpr bool every_completion_phrase_has_a_lead()
{
    for (std::string_view phrase : kCompletionPhrases)
        if (phrase.front() != kCompletionLeads[0] && phrase.front() != kCompletionLeads[1])
            return false;
    return true;
}
static_assert(every_completion_phrase_has_a_lead(), "a completion phrase would go unnoticed");

// Substring search (Horspool) that skips by the last two bytes of the window,
// hashed into 256 shifts: the needles are English words and so are the lines,
// so the last byte alone often occurs late in a needle and allows only short
// skips. Every needle is looked for in every line, at the rate the client
// prints, and the tables are built at compile time.
class Needle {
public:
    constexpr explicit Needle(std::string_view text) : m_text(text)
    {
        const std::size_t length = text.size();
        for (auto& shift : m_shift)
            shift = static_cast<unsigned char>(length - 1);
        // Later pairs overwrite earlier ones with the same hash: the shortest
        // shift wins, so a collision can only make a skip safer.
        for (std::size_t j = 0; j + 2 < length; ++j)
            m_shift[pair_hash(text[j], text[j + 1])] = static_cast<unsigned char>(length - 2 - j);
        m_last_hash = pair_hash(text[length - 2], text[length - 1]);
        m_shift_after_last = m_shift[m_last_hash];
    }

    std::size_t find(std::string_view haystack, std::size_t from = 0) const
    {
        const std::size_t length = m_text.size();
        const char* data = haystack.data();
        for (std::size_t at = from; at + length <= haystack.size();) {
            const unsigned hash = pair_hash(data[at + length - 2], data[at + length - 1]);
            if (hash != m_last_hash) {
                at += m_shift[hash];
                continue;
            }
            if (std::memcmp(data + at, m_text.data(), length) == 0)
                return at;
            at += m_shift_after_last;
        }
        return std::string_view::npos;
    }

    bool found_in(std::string_view haystack) const { return find(haystack) != std::string_view::npos; }

private:
    static constexpr unsigned pair_hash(char first, char second)
    {
        return (static_cast<unsigned char>(second) - (static_cast<unsigned>(static_cast<unsigned char>(first)) << 3)) &
               0xFFu;
    }

    std::string_view m_text;
    std::array<unsigned char, 256> m_shift{};
    unsigned m_last_hash = 0;
    unsigned char m_shift_after_last = 0;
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
constexpr Needle kFinishNeedle(kFinishMarker);

// An entry named by a transfer line: its path below the sync folder and the
// top-level name the list's rows go by.
struct EntryPath {
    std::string_view relative;
    std::string_view top_level;
    // Where the path's text ended in the line (at " ..." or the line's end).
    std::size_t end_in_line = 0;
};

// The entry named after a prefix that ends at `after` in `line`.
std::optional<EntryPath> entry_after(std::string_view line, std::size_t after, std::string_view sync_dir)
{
    std::string_view text = line.substr(after);
    while (!text.empty() && kBlanks.find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    text = text.substr(0, text.find(kPathEnd));
    const std::size_t end_in_line = static_cast<std::size_t>(text.data() + text.size() - line.data());
    // A plain byte comparison: the client prints absolute paths below the
    // folder it was given, and relative ones otherwise.
    if (sync_dir.empty() || (text.size() >= sync_dir.size() && text.front() == sync_dir.front() &&
                             std::memcmp(text.data(), sync_dir.data(), sync_dir.size()) == 0)) {
        text.remove_prefix(sync_dir.size());
        if (!text.empty() && text.front() == '/')
            text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    return EntryPath{text, text.substr(0, text.find('/')), end_in_line};
}

// The positions of one byte in a text, handed out in order. Searching ahead
// over many lines at once costs one search per occurrence rather than one per
// line, and the search is the C library's vectorised one.
class Occurrences {
public:
    Occurrences(std::string_view text, char byte) : m_text(text), m_byte(byte), m_next(find(0)) {}

    // The next position before `end`, taken; npos when there is none.
    std::size_t take_before(std::size_t end)
    {
        if (m_next >= end)
            return std::string_view::npos;
        const std::size_t at = m_next;
        m_next = find(at + 1);
        return at;
    }

private:
    std::size_t find(std::size_t from) const
    {
        const void* hit = std::memchr(m_text.data() + from, m_byte, m_text.size() - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - m_text.data()) : m_text.size();
    }

    std::string_view m_text;
    char m_byte;
    std::size_t m_next;
};

// Whether `part` is found at `at` in `text`. The edge bytes rule out nearly
// every candidate before the full comparison.
bool holds_at(std::string_view text, std::size_t at, std::string_view part)
{
    return at + part.size() <= text.size() && text[at] == part.front() &&
           text[at + part.size() - 2] == part[part.size() - 2] &&
           std::memcmp(text.data() + at, part.data(), part.size()) == 0;
}

// What one piece has done so far to one top-level entry. Names and states are
// views into the pending text and the tables above, valid until the piece has
// been consumed.
struct EntryChange {
    std::string_view name;
    std::uint32_t key = 0;
    // Since the last completion: whether the transfer record was written, and
    // what (an empty state forgets the entry).
    bool transfer_written = false;
    std::string_view transfer;
    // The row's state given since the last completion, empty if none.
    std::string_view row;
    // A completion found the row showing a live state.
    bool named_before_completion = false;
};

// Length and edge bytes: top-level names seldom share all three, so the
// lookup below compares bytes only for the entry it is after.
std::uint32_t name_key(std::string_view name)
{
    return static_cast<std::uint32_t>(name.size() << 16) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name.front()) << 8) |
           static_cast<unsigned char>(name.back());
}

// Reads the complete lines of one piece and keeps only what is still visible
// at its end.
class PieceReader {
public:
    explicit PieceReader(std::string_view sync_dir) : m_sync_dir(sync_dir) {}

    // Reads every line of `text`, which ends with a newline.
    void read_lines(std::string_view text)
    {
        Occurrences newlines(text, '\n');
        Occurrences colons(text, kPrefixEnd);
        Occurrences leads[] = {{text, kCompletionLeads[0]}, {text, kCompletionLeads[1]}};
        for (std::size_t begin = 0; begin < text.size();) {
            const std::size_t end = newlines.take_before(text.size());
            std::size_t line_end = end;
            if (line_end > begin && text[line_end - 1] == '\r')
                --line_end;
            read_line(text.substr(begin, line_end - begin), begin, end, colons, leads);
            begin = end + 1;
        }
    }

    Outcome finish(std::string_view pending, TransferMap& active_transfers) const
    {
        Outcome outcome;
        outcome.status_line = status_line(pending);
        outcome.pass_completed = m_pass_completed;
        for (const EntryChange& change : m_changes) {
            if (change.named_before_completion)
                outcome.named_before_completion.emplace_back(change.name);
            if (!change.row.empty())
                outcome.row_states.emplace_back(change.name, change.row);
        }
        std::sort(outcome.named_before_completion.begin(), outcome.named_before_completion.end());
        std::sort(outcome.row_states.begin(), outcome.row_states.end());
        apply_transfer_changes(active_transfers);
        return outcome;
    }

private:
    // One line, found at `begin` in the piece and ended by the newline at
    // `end`; takes the line's colons and leads from their streams, so that an
    // empty line still moves them on.
    void read_line(std::string_view line, std::size_t begin, std::size_t end, Occurrences& colons,
                   Occurrences (&leads)[2])
    {
        bool completes = false;
        for (Occurrences& lead : leads) {
            for (std::size_t at = lead.take_before(end); at != std::string_view::npos; at = lead.take_before(end))
                for (std::string_view phrase : kCompletionPhrases)
                    completes = completes || holds_at(line, at - begin, phrase);
        }
        if (completes)
            complete_pass();

        std::array<std::size_t, kPrefixCount> prefix_at;
        prefix_at.fill(std::string_view::npos);
        for (std::size_t at = colons.take_before(end); at != std::string_view::npos; at = colons.take_before(end)) {
            const std::size_t after = at - begin + 1;
            for (std::size_t i = 0; i < kPrefixCount; ++i) {
                const std::string_view prefix = kTransferPrefixes[i].prefix;
                if (prefix_at[i] == std::string_view::npos && after >= prefix.size() &&
                    holds_at(line, after - prefix.size(), prefix))
                    prefix_at[i] = after - prefix.size();
            }
        }

        std::array<EntryPath, kPrefixCount> entries;
        std::array<bool, kPrefixCount> named{};
        for (std::size_t i = 0; i < kPrefixCount; ++i) {
            if (prefix_at[i] == std::string_view::npos)
                continue;
            const auto entry = entry_after(line, prefix_at[i] + kTransferPrefixes[i].prefix.size(), m_sync_dir);
            if (!entry)
                continue;
            entries[i] = *entry;
            named[i] = true;
            begin_transfer(entries[i], kTransferPrefixes[i].state);
        }

        // The marker mostly follows the path at once ("path ... done"), so it
        // is looked for there before anywhere else in the line.
        bool names_finished_entry = false;
        bool marker_after_path = false;
        for (std::size_t i : kFinishPrefixes) {
            names_finished_entry = names_finished_entry || named[i];
            marker_after_path = marker_after_path || (named[i] && holds_at(line, entries[i].end_in_line + 1, kFinishMarker));
        }
        if (names_finished_entry && (marker_after_path || kFinishNeedle.found_in(line))) {
            for (std::size_t i : kFinishPrefixes)
                if (named[i])
                    finish_transfer(entries[i]);
        }
    }

    void complete_pass()
    {
        m_pass_completed = true;
        m_transfers_cleared = true;
        m_status = Status::complete;
        for (EntryChange& change : m_changes) {
            change.named_before_completion = change.named_before_completion || !change.row.empty();
            change.row = {};
            change.transfer_written = false;
        }
    }

    void begin_transfer(const EntryPath& entry, std::string_view state)
    {
        EntryChange& change = change_for(entry.top_level);
        change.transfer_written = true;
        change.transfer = state;
        change.row = state;
        m_status = Status::transfer;
        m_status_state = state;
        m_status_path = entry.relative;
    }

    void finish_transfer(const EntryPath& entry)
    {
        EntryChange& change = change_for(entry.top_level);
        change.transfer_written = true;
        change.transfer = {};
        change.row = kSynced;
    }

    // A piece names a few entries, mostly the same one on consecutive calls
    // (a transfer and its finish on one line), so the last one is tried first
    // and the rest are searched in order.
    EntryChange& change_for(std::string_view name)
    {
        if (m_last < m_changes.size()) {
            const EntryChange& last = m_changes[m_last];
            if (last.name.data() == name.data() && last.name.size() == name.size())
                return m_changes[m_last];
        }
        const std::uint32_t key = name_key(name);
        for (m_last = 0; m_last < m_changes.size(); ++m_last)
            if (m_changes[m_last].key == key && m_changes[m_last].name == name)
                return m_changes[m_last];
        EntryChange& added = m_changes.emplace_back();
        added.name = name;
        added.key = key;
        return added;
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
        for (const EntryChange& change : m_changes) {
            if (!change.transfer_written)
                continue;
            std::string key(change.name);
            if (change.transfer.empty()) {
                active_transfers.erase(key);
                continue;
            }
            std::string& value = active_transfers[std::move(key)];
            if (value != change.transfer)
                value.assign(change.transfer);
        }
    }

    enum class Status { untouched, complete, transfer };

    std::string_view m_sync_dir;
    bool m_pass_completed = false;
    bool m_transfers_cleared = false;
    std::vector<EntryChange> m_changes;
    std::size_t m_last = 0;
    Status m_status = Status::untouched;
    std::string_view m_status_state;
    std::string_view m_status_path;
};

}  // namespace

std::optional<std::string> Outcome::state_for_row(const std::string& name, std::string_view current) const
{
    const auto named = std::lower_bound(row_states.begin(), row_states.end(), name,
                                        [](const auto& entry, const std::string& key) { return entry.first < key; });
    if (named != row_states.end() && named->first == name)
        return named->second;
    if (pass_completed && (std::binary_search(named_before_completion.begin(), named_before_completion.end(), name) ||
                           current != kSkipped))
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
    reader.read_lines(text.substr(0, consumed));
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

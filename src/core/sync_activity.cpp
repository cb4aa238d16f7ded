#include "core/sync_activity.h"

#include "core/byte_positions.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr bool no_status_phrase_holds_a_newline()
{
    for (const auto& row : kStatusPhrases)
        if (row.phrase.find('\n') != std::string_view::npos)
            return false;
    return true;
}
// The phrases are looked for in the unread text part by part, split at newlines.
static_assert(no_status_phrase_holds_a_newline(), "a status phrase could span two parts");

// A line holding any of these ends a sync pass with nothing left to do.
constexpr std::string_view kCompletionPhrases[] = {
    "Sync with Microsoft OneDrive is complete",
    "Number of items to download: 0",
    "No new or changed items",
    "No changes or items that can be applied",
};
constexpr std::string_view kCompleteStatus = "Sync complete";

// What a piece gives an entry, kept as a byte while the piece is read.
enum class EntryState : std::uint8_t { none, uploading, downloading, synced };
constexpr std::string_view kEntryStateTexts[] = {{}, kUploading, kDownloading, kSynced};

constexpr std::string_view text_of(EntryState state) { return kEntryStateTexts[static_cast<std::size_t>(state)]; }

struct TransferPrefix {
    std::string_view prefix;
    EntryState state;
};

// Tried in this order on every line; each one found starts a transfer.
constexpr TransferPrefix kTransferPrefixes[] = {
    {"Uploading file:", EntryState::uploading},
    {"Uploading new file:", EntryState::uploading},
    {"Uploading modified file:", EntryState::uploading},
    {"Uploading:", EntryState::uploading},
    {"Downloading file:", EntryState::downloading},
    {"Downloading:", EntryState::downloading},
};
constexpr std::size_t kPrefixCount = std::size(kTransferPrefixes);

// A line holding the finish marker ends the transfers named after these
// prefixes (indices into kTransferPrefixes, in the order they are tried). The
// progress prefixes "Uploading:" and "Downloading:" are not among them, so a
// progress line that reaches "... done" leaves its entry in transfer.
constexpr std::string_view kFinishMarker = "... done";
constexpr std::size_t kFinishPrefixes[] = {4, 0, 2, 1};

constexpr unsigned finish_prefix_set()
{
    unsigned set = 0;
    for (std::size_t i : kFinishPrefixes)
        set |= 1u << i;
    return set;
}
constexpr unsigned kFinishPrefixSet = finish_prefix_set();

// Where the path in a transfer line ends.
constexpr std::string_view kPathEnd = " ...";

template <typename Word>
Word load(const char* at)
{
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The bytes of `text` as load() reads them from memory, so that a few bytes
// compare in one step.
template <typename Word>
constexpr Word word_of(std::string_view text)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
    Word word = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
        const std::size_t shift = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 8 * i : 8 * (sizeof(Word) - 1 - i);
        word |= static_cast<Word>(static_cast<unsigned char>(text[i])) << shift;
    }
    return word;
}
static_assert(kPathEnd.size() == sizeof(std::uint32_t), "the path's end is compared as one word");
constexpr std::uint32_t kPathEndWord = word_of<std::uint32_t>(kPathEnd);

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

template <std::size_t N, std::size_t... I>
constexpr std::array<Needle, N> phrase_needles(const StatusPhrase (&table)[N], std::index_sequence<I...>)
{
    return {{Needle(table[I].phrase)...}};
}

constexpr auto kStatusNeedles = phrase_needles(kStatusPhrases, std::make_index_sequence<std::size(kStatusPhrases)>());
constexpr Needle kFinishNeedle(kFinishMarker);

// An entry named by a transfer line: its path below the sync folder and the
// top-level name the list's rows go by.
struct EntryPath {
    std::string_view relative;
    std::string_view top_level;
    // Where the path's text ended in the line (at " ..." or the line's end).
    const char* text_end;
};

// The bytes a piece's lines are scanned for before they are read.
enum ScannedByte : std::size_t { kLineEndsAndColons, kSpaces, kLeads };

// The transfer prefixes that end at the colons of one line so far.
struct LinePrefixes {
    const char* begin = nullptr;
    // Bit I: kTransferPrefixes[I] first ends at end[I], counted from `begin`.
    unsigned found = 0;
    std::array<std::size_t, kPrefixCount> end;

    void start_line(const char* line)
    {
        begin = line;
        found = 0;
    }
};

// A text and where its scanned bytes are, in the text's own positions.
struct ScannedText {
    ScannedText(std::string_view scanned, const BytePositions& positions) : text(scanned)
    {
        for (std::size_t kind = 0; kind < kScannedKinds; ++kind)
            words[kind] = positions.words(kind);
    }

    std::size_t offset_of(const char* at) const { return static_cast<std::size_t>(at - text.data()); }
    // The first `kind` byte in [from, to) as a pointer into the text; `to` if none.
    const char* next(ScannedByte kind, const char* from, const char* to) const
    {
        return text.data() + BytePositions::next_in(words[kind], offset_of(from), offset_of(to));
    }

    static constexpr std::size_t kScannedKinds = 3;
    std::string_view text;
    // Each kind's bits, held here so that a look-up needs no trip through
    // the positions' own fields.
    const std::uint64_t* words[kScannedKinds];
};

// The first place in [from, to) holding `byte` where `accept` holds, or
// `to`; the bytes up to `readable_end` may be read. Looks through 16 bytes at
// a time: the paths of a line are short, and mostly the first look finds it.
template <typename Accept>
[[gnu::always_inline]] inline const char* find_byte(const char* from, const char* to, const char* readable_end,
                                                    char byte, Accept accept)
{
#if defined(__SSE2__)
    constexpr std::ptrdiff_t kBlock = 16;
    const __m128i wanted = _mm_set1_epi8(byte);
    while (readable_end - from >= kBlock) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        const std::ptrdiff_t left = to - from;
        if (left < kBlock)
            hits &= (1u << left) - 1;
        for (; hits != 0; hits &= hits - 1) {
            const char* const at = from + __builtin_ctz(hits);
            if (accept(at))
                return at;
        }
        if (left <= kBlock)
            return to;
        from += kBlock;
    }
#endif
    for (; from < to; ++from)
        if (*from == byte && accept(from))
            return from;
    return to;
}

// Where " ..." first starts in [from, stop), a part of the scanned text, or
// `stop`. Paths seldom hold a space, so the first one is nearly always it.
[[gnu::always_inline]] inline const char* path_end(const char* from, const char* stop, const ScannedText& scanned)
{
    for (const char* space = scanned.next(kSpaces, from, stop); space < stop;
         space = scanned.next(kSpaces, space + 1, stop)) {
        if (stop - space >= static_cast<std::ptrdiff_t>(kPathEnd.size()) && load<std::uint32_t>(space) == kPathEndWord)
            return space;
    }
    return stop;
}

// Where the first slash in [from, to) is, or `to`.
[[gnu::always_inline]] inline const char* first_slash(const char* from, const char* to, const char* readable_end)
{
    return find_byte(from, to, readable_end, '/', [](const char*) { return true; });
}

// Fills `entry` with the entry named after a prefix that ends at `at` in a
// line of the scanned text that ends at `stop`; false when it names none.
// Inlined: it runs for nearly every line, and a call costs a fair part of it.
[[gnu::always_inline]] inline bool entry_after(const char* at, const char* stop, std::string_view sync_dir,
                                               const ScannedText& scanned, EntryPath& entry)
{
    while (at < stop && (*at == ' ' || *at == '\t'))
        ++at;
    if (at == stop)
        return false;
    const char* const readable_end = scanned.text.data() + scanned.text.size();
    const char* const end = path_end(at, stop, scanned);
    // A plain byte comparison: the client prints absolute paths below the
    // folder it was given, and relative ones otherwise.
    if (sync_dir.empty() || (static_cast<std::size_t>(end - at) >= sync_dir.size() && *at == sync_dir.front() &&
                             std::memcmp(at, sync_dir.data(), sync_dir.size()) == 0)) {
        at += sync_dir.size();
        if (at < end && *at == '/')
            ++at;
    }
    if (at == end)
        return false;
    const char* const slash = first_slash(at, end, readable_end);
    entry.relative = std::string_view(at, static_cast<std::size_t>(end - at));
    entry.top_level = std::string_view(at, static_cast<std::size_t>(slash - at));
    entry.text_end = end;
    return true;
}

// No transfer prefix ends with another one, so at most one of them ends at any
// colon: the search at a colon can stop at the first that fits.
constexpr bool no_prefix_ends_another()
{
    for (const auto& outer : kTransferPrefixes)
        for (const auto& inner : kTransferPrefixes)
            if (&outer != &inner && outer.prefix.size() >= inner.prefix.size() &&
                outer.prefix.substr(outer.prefix.size() - inner.prefix.size()) == inner.prefix)
                return false;
    return true;
}
static_assert(no_prefix_ends_another(), "a colon could end two transfer prefixes");

// Byte before a colon -> the prefixes (bit I for kTransferPrefixes[I]) whose
// last two bytes these are. Most colons of a line end none ("ETA 00:00:09",
// clock times), and one look-up settles them.
constexpr std::array<std::uint8_t, 256> prefixes_ending_with_byte()
{
    std::array<std::uint8_t, 256> table{};
    for (std::size_t i = 0; i < kPrefixCount; ++i) {
        const std::string_view prefix = kTransferPrefixes[i].prefix;
        table[static_cast<unsigned char>(prefix[prefix.size() - 2])] |= static_cast<std::uint8_t>(1u << i);
    }
    return table;
}
constexpr auto kPrefixesBeforeColon = prefixes_ending_with_byte();
static_assert(kPrefixCount <= 8, "prefix sets are kept in one byte");

// Whether transfer prefix I ends just before `after` in `line`. One function
// per prefix, so that each comparison is of a length known when compiling.
template <std::size_t I>
bool prefix_ends_at(const char* line, std::size_t after)
{
    constexpr std::string_view prefix = kTransferPrefixes[I].prefix;
    constexpr std::size_t size = prefix.size();
    return after >= size && line[after - size] == prefix.front() &&
           std::memcmp(line + after - size, prefix.data(), size) == 0;
}

// The index of the prefix among `candidates` that ends just before `after`,
// or kPrefixCount when none does.
template <std::size_t... I>
std::size_t prefix_ending_at(const char* line, std::size_t after, unsigned candidates, std::index_sequence<I...>)
{
    std::size_t found = kPrefixCount;
    (void)((candidates & (1u << I) && prefix_ends_at<I>(line, after) && (found = I, true)) || ...);
    return found;
}

// A prefix mostly starts its line, and no two have the same length: the
// distance of a colon from the line's start then names the one prefix that
// may end there, and a single comparison settles the colon.
constexpr std::size_t longest_prefix()
{
    std::size_t longest = 0;
    for (const auto& entry : kTransferPrefixes)
        longest = std::max(longest, entry.prefix.size());
    return longest;
}
constexpr std::size_t kLongestPrefix = longest_prefix();

constexpr std::array<std::uint8_t, kLongestPrefix + 1> prefixes_by_length()
{
    std::array<std::uint8_t, kLongestPrefix + 1> table{};
    for (auto& entry : table)
        entry = kPrefixCount;
    for (std::size_t i = 0; i < kPrefixCount; ++i)
        table[kTransferPrefixes[i].prefix.size()] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr auto kPrefixByLength = prefixes_by_length();

constexpr bool prefix_lengths_differ()
{
    for (std::size_t i = 0; i < kPrefixCount; ++i)
        if (kPrefixByLength[kTransferPrefixes[i].prefix.size()] != i)
            return false;
    return true;
}
static_assert(prefix_lengths_differ(), "two transfer prefixes have the same length");

// Each prefix as three overlapping words, its first, middle and last eight
// bytes, so that a line's start is compared with one without a call.
struct PrefixWords {
    std::uint64_t head;
    std::uint64_t middle;
    std::uint64_t tail;
    std::size_t middle_at;
};

constexpr std::size_t kWordBytes = sizeof(std::uint64_t);

constexpr bool prefixes_fit_three_words()
{
    for (const auto& entry : kTransferPrefixes)
        if (entry.prefix.size() < kWordBytes || entry.prefix.size() > 3 * kWordBytes)
            return false;
    return true;
}
static_assert(prefixes_fit_three_words(), "a transfer prefix is compared as three words");

constexpr std::array<PrefixWords, kPrefixCount> prefix_words()
{
    std::array<PrefixWords, kPrefixCount> words{};
    for (std::size_t i = 0; i < kPrefixCount; ++i) {
        const std::string_view prefix = kTransferPrefixes[i].prefix;
        const std::size_t middle_at = std::min(kWordBytes, prefix.size() - kWordBytes);
        words[i] = {word_of<std::uint64_t>(prefix), word_of<std::uint64_t>(prefix.substr(middle_at)),
                    word_of<std::uint64_t>(prefix.substr(prefix.size() - kWordBytes)), middle_at};
    }
    return words;
}
constexpr auto kPrefixWords = prefix_words();

// Whether prefix `index` starts `line`, which holds at least its length.
[[gnu::always_inline]] inline bool prefix_starts_line(std::size_t index, const char* line)
{
    const PrefixWords& words = kPrefixWords[index];
    const std::size_t size = kTransferPrefixes[index].prefix.size();
    return ((load<std::uint64_t>(line) ^ words.head) | (load<std::uint64_t>(line + words.middle_at) ^ words.middle) |
            (load<std::uint64_t>(line + size - kWordBytes) ^ words.tail)) == 0;
}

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
    std::uint32_t hash = 0;
    // Since the last completion: whether the transfer record was written, and
    // what (none forgets the entry).
    bool transfer_written = false;
    EntryState transfer = EntryState::none;
    // The row's state given since the last completion, none if none.
    EntryState row = EntryState::none;
    // A completion found the row showing a live state.
    bool named_before_completion = false;
};

// Mixes the length with the first and the last bytes: names in one folder
// often share a start ("Folder 0001", "Folder 0002") or an end (".txt").
std::uint32_t name_hash(std::string_view name)
{
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    if (name.size() >= sizeof head) {
        std::memcpy(&head, name.data(), sizeof head);
        std::memcpy(&tail, name.data() + name.size() - sizeof tail, sizeof tail);
    } else {
        for (char c : name)
            head = (head << 8) | static_cast<unsigned char>(c);
    }
    std::uint32_t hash = (head ^ static_cast<std::uint32_t>(name.size())) * 0x9E3779B1u;
    hash ^= tail * 0x85EBCA77u;
    return hash ^ (hash >> 15);
}

// Whether two names hold the same bytes. Top-level names are mostly short,
// and two overlapping loads compare them without a call.
[[gnu::always_inline]] inline bool same_name(std::string_view a, std::string_view b)
{
    const std::size_t size = a.size();
    if (size != b.size())
        return false;
    if (size > 2 * sizeof(std::uint64_t))
        return std::memcmp(a.data(), b.data(), size) == 0;
    if (size >= sizeof(std::uint64_t))
        return load<std::uint64_t>(a.data()) == load<std::uint64_t>(b.data()) &&
               load<std::uint64_t>(a.data() + size - 8) == load<std::uint64_t>(b.data() + size - 8);
    if (size >= sizeof(std::uint32_t))
        return load<std::uint32_t>(a.data()) == load<std::uint32_t>(b.data()) &&
               load<std::uint32_t>(a.data() + size - 4) == load<std::uint32_t>(b.data() + size - 4);
    return a == b;
}

// The first eight bytes of a name as a number that orders like them, padded
// with zeros: names mostly differ there, and a number compares in one step.
std::uint64_t order_key(std::string_view name)
{
    if (name.size() >= sizeof(std::uint64_t)) {
        const std::uint64_t head = load<std::uint64_t>(name.data());
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return __builtin_bswap64(head);
#else
        return head;
#endif
    }
    std::uint64_t key = 0;
    const std::size_t size = std::min(name.size(), sizeof key);
    for (std::size_t i = 0; i < size; ++i)
        key |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * (7 - i));
    return key;
}

// A path as the status line shows it: "..." or nothing, then its tail.
struct ShownPath {
    std::string_view ellipsis;
    std::string_view tail;
};

ShownPath shown_path(std::string_view path)
{
    if (path.size() <= kMaxShownPathBytes)
        return {{}, path};
    std::size_t start = path.size() - (kMaxShownPathBytes - kEllipsis.size());
    // UTF-8 continuation bytes look like 10xxxxxx; a character starts elsewhere.
    while (start < path.size() && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80)
        ++start;
    return {kEllipsis, path.substr(start)};
}

bool is_ascii(std::string_view text)
{
    unsigned char bits = 0;
    for (char c : text)
        bits |= static_cast<unsigned char>(c);
    return bits < 0x80;
}

// Storage that one piece's reader fills and the next one reuses, so that a
// client printing flat out costs no allocation per piece.
struct Scratch {
    std::vector<EntryChange> changes;
    // Open addressing over `changes`: an index plus one, 0 for a free slot.
    std::vector<std::uint32_t> slots;
    // Each change's order_key() and index, to be sorted by name.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
    BytePositions positions;
};

// Reads the complete lines of one piece and keeps only what is still visible
// at its end.
class PieceReader {
public:
    PieceReader(std::string_view sync_dir, Scratch& scratch)
        : m_sync_dir(sync_dir),
          m_changes(scratch.changes),
          m_slots(scratch.slots),
          m_order(scratch.order),
          m_positions(scratch.positions)
    {
        m_changes.clear();
        m_slots.assign(kInitialSlots, 0);
    }

    // Reads every line of `text`, which ends with a newline.
    void read_lines(std::string_view text)
    {
        m_positions.scan(text, {"\n:", " ", std::string_view(kCompletionLeads, std::size(kCompletionLeads))});
        const ScannedText scanned(text, m_positions);
        const char* const stop = text.data() + text.size();
        const char* completion = next_completion(text.data(), scanned);
        for (const char* line = text.data(); line < stop;) {
            // Line ends and colons are found together, and most lines are
            // read from the first one or two of them.
            LinePrefixes prefixes;
            prefixes.start_line(line);
            std::size_t only_prefix = kPrefixCount;
            const char* newline = scanned.next(kLineEndsAndColons, line, stop);
            if (*newline == kPrefixEnd)
                newline = read_colons(newline, prefixes, only_prefix, scanned);
            if (completion < newline) {
                complete_pass();
                completion = next_completion(newline + 1, scanned);
            }
            if (only_prefix < kPrefixCount)
                read_transfer(line_before(line, newline), only_prefix, scanned);
            else if (prefixes.found != 0)
                read_transfers(line_before(line, newline), prefixes, scanned);
            line = newline + 1;
        }
    }

    // The line from `begin` to the newline at `end`, without a carriage
    // return before it.
    static std::string_view line_before(const char* begin, const char* end)
    {
        if (end > begin && end[-1] == '\r')
            --end;
        return std::string_view(begin, static_cast<std::size_t>(end - begin));
    }

    // Answers what the piece changed. `unread` is everything not consumed,
    // in parts that each end where a line does (the last one excepted).
    // Fills `outcome`, whose strings and vectors keep their storage from the
    // last piece: a client printing flat out then costs no allocation here.
    void finish(std::initializer_list<std::string_view> unread, TransferMap& active_transfers, Outcome& outcome)
    {
        write_status_line(unread, outcome.status_line);
        outcome.pass_completed = m_pass_completed;
        // Sorted here, as indices, so that the answer's strings are built in
        // order and never moved.
        m_order.clear();
        for (std::size_t i = 0; i < m_changes.size(); ++i)
            m_order.emplace_back(order_key(m_changes[i].name), static_cast<std::uint32_t>(i));
        std::sort(m_order.begin(), m_order.end(), [this](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : m_changes[a.second].name < m_changes[b.second].name;
        });
        std::size_t named = 0;
        std::size_t states = 0;
        for (const auto& entry : m_order) {
            const EntryChange& change = m_changes[entry.second];
            if (change.named_before_completion)
                assign_at(outcome.named_before_completion, named++, change.name);
            if (change.row != EntryState::none) {
                if (states == outcome.row_states.size())
                    outcome.row_states.emplace_back();
                auto& [name, state] = outcome.row_states[states++];
                assign_if_other(name, change.name);
                assign_if_other(state, text_of(change.row));
            }
        }
        outcome.named_before_completion.resize(named);
        outcome.row_states.resize(states);
        apply_transfer_changes(active_transfers);
    }

private:
    // Where the first completion phrase at or after `from` starts in the
    // scanned text, or its end. Completions are rare, so the whole piece is
    // searched at once rather than line by line; no phrase holds a newline or
    // a carriage return, so a phrase found always lies within one line.
    static const char* next_completion(const char* from, const ScannedText& scanned)
    {
        const char* const stop = scanned.text.data() + scanned.text.size();
        for (const char* lead = scanned.next(kLeads, from, stop); lead < stop;
             lead = scanned.next(kLeads, lead + 1, stop))
            for (std::string_view phrase : kCompletionPhrases)
                if (holds_at(scanned.text, scanned.offset_of(lead), phrase))
                    return lead;
        return stop;
    }

    // Notes the prefix, if any, that ends at `colon` in the line being read;
    // the first place a prefix is found in the line is the one kept.
    static void note_colon(LinePrefixes& prefixes, const char* colon)
    {
        // A colon at the line's start ends no prefix.
        if (colon == prefixes.begin)
            return;
        const unsigned candidates = kPrefixesBeforeColon[static_cast<unsigned char>(colon[-1])] & ~prefixes.found;
        if (candidates == 0)
            return;
        const std::size_t after = static_cast<std::size_t>(colon - prefixes.begin) + 1;
        const std::size_t i =
            prefix_ending_at(prefixes.begin, after, candidates, std::make_index_sequence<kPrefixCount>());
        if (i < kPrefixCount) {
            prefixes.found |= 1u << i;
            prefixes.end[i] = after;
        }
    }

    // Notes the transfer prefixes that end at the colons of a line, from its
    // first colon at `colon`; returns where the line ends. Most transfer
    // lines hold one colon, the one ending the prefix that starts the line:
    // that prefix is then `only_prefix`, and `prefixes` is left empty.
    static const char* read_colons(const char* colon, LinePrefixes& prefixes, std::size_t& only_prefix,
                                   const ScannedText& scanned)
    {
        const char* const stop = scanned.text.data() + scanned.text.size();
        const char* next = scanned.next(kLineEndsAndColons, colon + 1, stop);
        const std::size_t after = static_cast<std::size_t>(colon - prefixes.begin) + 1;
        if (*next == '\n' && after <= kLongestPrefix) {
            const std::size_t i = kPrefixByLength[after];
            if (i < kPrefixCount && prefix_starts_line(i, prefixes.begin)) {
                only_prefix = i;
                return next;
            }
        }
        note_colon(prefixes, colon);
        for (; *next != '\n'; next = scanned.next(kLineEndsAndColons, next + 1, stop))
            note_colon(prefixes, next);
        return next;
    }

    // Runs the transfer and finish steps over `line`, which holds one
    // transfer prefix, `prefix`, at its start.
    void read_transfer(std::string_view line, std::size_t prefix, const ScannedText& scanned)
    {
        const char* const stop = line.data() + line.size();
        EntryPath entry;
        if (!entry_after(line.data() + kTransferPrefixes[prefix].prefix.size(), stop, m_sync_dir, scanned, entry))
            return;
        const std::size_t change = begin_transfer(entry, kTransferPrefixes[prefix].state);
        if ((kFinishPrefixSet & (1u << prefix)) != 0 &&
            (marker_at(entry.text_end + 1, stop) || kFinishNeedle.found_in(line)))
            finish_transfer(change);
    }

    // Runs the transfer and finish steps over `line`, whose prefixes have
    // been found. A carriage return before the newline is not part of it.
    void read_transfers(std::string_view line, const LinePrefixes& prefixes, const ScannedText& scanned)
    {
        const unsigned found = prefixes.found;
        // Table order, lowest bit first. A finish needs of each entry the
        // change it was given and where its path ended.
        const char* const stop = line.data() + line.size();
        std::size_t changes[kPrefixCount];
        const char* path_ends[kPrefixCount];
        unsigned named = 0;
        for (unsigned left = found; left != 0; left &= left - 1) {
            const auto i = static_cast<std::size_t>(__builtin_ctz(left));
            EntryPath entry;
            if (!entry_after(line.data() + prefixes.end[i], stop, m_sync_dir, scanned, entry))
                continue;
            named |= 1u << i;
            changes[i] = begin_transfer(entry, kTransferPrefixes[i].state);
            path_ends[i] = entry.text_end;
        }

        // The marker mostly follows the path at once ("path ... done"), so it
        // is looked for there before anywhere else in the line. Finishing
        // writes the same whatever the order, so the bits are taken as they come.
        const unsigned finished = named & kFinishPrefixSet;
        if (finished == 0)
            return;
        bool marker_after_path = false;
        for (unsigned left = finished; left != 0 && !marker_after_path; left &= left - 1)
            marker_after_path = marker_at(path_ends[__builtin_ctz(left)] + 1, stop);
        if (!marker_after_path && !kFinishNeedle.found_in(line))
            return;
        for (unsigned left = finished; left != 0; left &= left - 1)
            finish_transfer(changes[__builtin_ctz(left)]);
    }

    static bool marker_at(const char* at, const char* stop)
    {
        return stop - at >= static_cast<std::ptrdiff_t>(kFinishMarker.size()) &&
               std::memcmp(at, kFinishMarker.data(), kFinishMarker.size()) == 0;
    }

    void complete_pass()
    {
        m_pass_completed = true;
        m_transfers_cleared = true;
        m_status = Status::complete;
        for (EntryChange& change : m_changes) {
            change.named_before_completion = change.named_before_completion || change.row != EntryState::none;
            change.row = EntryState::none;
            change.transfer_written = false;
        }
    }

    // Returns the index of the entry's change, for its finish on the same line.
    std::size_t begin_transfer(const EntryPath& entry, EntryState state)
    {
        const std::size_t index = change_index(entry.top_level);
        EntryChange& change = m_changes[index];
        change.transfer_written = true;
        change.transfer = state;
        change.row = state;
        m_status = Status::transfer;
        m_status_state = state;
        m_status_path = entry.relative;
        return index;
    }

    void finish_transfer(std::size_t index)
    {
        EntryChange& change = m_changes[index];
        change.transfer_written = true;
        change.transfer = EntryState::none;
        change.row = EntryState::synced;
    }

    std::size_t change_index(std::string_view name)
    {
        const std::uint32_t hash = name_hash(name);
        for (std::size_t slot = hash & m_slot_mask;; slot = (slot + 1) & m_slot_mask) {
            const std::uint32_t taken = m_slots[slot];
            if (taken == 0)
                return add_change(name, hash, slot);
            const EntryChange& change = m_changes[taken - 1];
            if (change.hash == hash && same_name(change.name, name))
                return taken - 1;
        }
    }

    std::size_t add_change(std::string_view name, std::uint32_t hash, std::size_t slot)
    {
        EntryChange& added = m_changes.emplace_back();
        added.name = name;
        added.hash = hash;
        m_slots[slot] = static_cast<std::uint32_t>(m_changes.size());
        if (2 * m_changes.size() > m_slots.size())
            grow_slots();
        return m_changes.size() - 1;
    }

    // Keeps the table at most half full, so that probes stay short.
    void grow_slots()
    {
        m_slots.assign(2 * m_slots.size(), 0);
        m_slot_mask = m_slots.size() - 1;
        for (std::size_t i = 0; i < m_changes.size(); ++i) {
            std::size_t slot = m_changes[i].hash & m_slot_mask;
            while (m_slots[slot] != 0)
                slot = (slot + 1) & m_slot_mask;
            m_slots[slot] = static_cast<std::uint32_t>(i + 1);
        }
    }

    // A client names the same few entries piece after piece, so the text is
    // mostly there already; comparing costs less than writing it again.
    static void assign_if_other(std::string& to, std::string_view text)
    {
        if (!same_name(to, text))
            to.assign(text);
    }

    static void assign_at(std::vector<std::string>& strings, std::size_t at, std::string_view text)
    {
        if (at == strings.size())
            strings.emplace_back();
        assign_if_other(strings[at], text);
    }

    // The status line's last text, written over the one `line` holds. The
    // phrase table is consulted only when no line of the piece wrote the
    // status line: the last line that did gives its text.
    void write_status_line(std::initializer_list<std::string_view> unread, std::optional<std::string>& line) const
    {
        switch (m_status) {
        case Status::transfer:
            write_transfer_status(line ? *line : line.emplace());
            return;
        case Status::complete:
            (line ? *line : line.emplace()).assign(kStatusPrefix).append(kCompleteStatus);
            return;
        case Status::untouched:
            break;
        }
        // No phrase holds a newline, so none spans two of the parts.
        for (std::size_t i = 0; i < std::size(kStatusPhrases); ++i)
            for (std::string_view part : unread)
                if (kStatusNeedles[i].found_in(part)) {
                    (line ? *line : line.emplace()).assign(kStatusPrefix).append(kStatusPhrases[i].status);
                    return;
                }
        line.reset();
    }

    // The client prints a transfer line for nearly every piece.
    void write_transfer_status(std::string& text) const
    {
        const ShownPath shown = shown_path(m_status_path);
        // Written in place over the last text, with one change of size.
        const std::string_view parts[] = {kStatusPrefix, text_of(m_status_state), kTransferSeparator, shown.ellipsis,
                                          shown.tail};
        std::size_t size = 0;
        for (std::string_view part : parts)
            size += part.size();
        text.resize(size);
        char* out = text.data();
        for (std::string_view part : parts) {
            // An empty part may have no storage at all: nothing to copy.
            if (part.empty())
                continue;
            std::memcpy(out, part.data(), part.size());
            out += part.size();
        }
        // Paths are the client's bytes; the label needs valid UTF-8. The
        // rest of the text is valid, so a path of ASCII needs no look.
        if (is_ascii(shown.tail) || g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            return;
        std::unique_ptr<gchar, decltype(&g_free)> fixed(
            g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
        text.assign(fixed.get());
    }

    void apply_transfer_changes(TransferMap& active_transfers) const
    {
        if (m_transfers_cleared)
            active_transfers.clear();
        for (const EntryChange& change : m_changes) {
            // Most transfers begin and end within one piece, mostly with no
            // other entry in transfer.
            if (!change.transfer_written || (change.transfer == EntryState::none && active_transfers.empty()))
                continue;
            std::string key(change.name);
            if (change.transfer == EntryState::none) {
                active_transfers.erase(key);
                continue;
            }
            std::string& value = active_transfers[std::move(key)];
            const std::string_view transfer = text_of(change.transfer);
            if (value != transfer)
                value.assign(transfer);
        }
    }

    enum class Status { untouched, complete, transfer };

    std::string_view m_sync_dir;
    bool m_pass_completed = false;
    bool m_transfers_cleared = false;
    // A piece of 4096 bytes names far fewer entries than this.
    static constexpr std::size_t kInitialSlots = 256;

    std::vector<EntryChange>& m_changes;
    std::vector<std::uint32_t>& m_slots;
    std::vector<std::pair<std::uint64_t, std::uint32_t>>& m_order;
    BytePositions& m_positions;
    std::size_t m_slot_mask = kInitialSlots - 1;
    Status m_status = Status::untouched;
    EntryState m_status_state = EntryState::none;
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

void read_output(std::string& pending, std::string_view chunk, std::string_view sync_dir,
                 TransferMap& active_transfers, Outcome& outcome)
{
    // The reader runs on the main loop's thread only; each thread keeps its own.
    thread_local Scratch scratch;
    PieceReader reader(sync_dir, scratch);
    // Only the new piece can hold a newline: everything before it was left
    // over after the last one.
    const void* const last_newline = ::memrchr(chunk.data(), '\n', chunk.size());
    if (last_newline == nullptr) {
        pending.append(chunk);
        reader.finish({pending}, active_transfers, outcome);
        return;
    }
    const std::size_t consumed = static_cast<std::size_t>(static_cast<const char*>(last_newline) - chunk.data()) + 1;

    // The line left over from the last piece is joined to this one's lines
    // and all are read in one go: copying a piece costs less than reading a
    // line on its own.
    if (pending.empty()) {
        reader.read_lines(chunk.substr(0, consumed));
        reader.finish({chunk}, active_transfers, outcome);
    } else {
        pending.append(chunk.substr(0, consumed));
        reader.read_lines(pending);
        reader.finish({pending, chunk.substr(consumed)}, active_transfers, outcome);
    }
    pending.assign(chunk.substr(consumed));
}

Outcome read_output(std::string& pending, std::string_view chunk, std::string_view sync_dir,
                    TransferMap& active_transfers)
{
    Outcome outcome;
    read_output(pending, chunk, sync_dir, active_transfers, outcome);
    return outcome;
}

std::string shorten_path(std::string_view path)
{
    const ShownPath shown = shown_path(path);
    std::string text;
    text.reserve(shown.ellipsis.size() + shown.tail.size());
    return text.append(shown.ellipsis).append(shown.tail);
}

}  // namespace sync_activity

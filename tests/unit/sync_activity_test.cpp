/*
 * Feeds pieces of the sync client's output to read_output() and checks what a window would show
 * afterwards: a status line, the state of each row, the running transfers and the unfinished last
 * line. Screen carries that state from piece to piece, so the pieces must be fed in order. A table
 * of cases fixes single rules, and a last test compares Screen with PlainReading, a slower line by
 * line reader, on random logs cut at random places. The shortening of long paths for the status
 * line has its own table, with cuts around multi-byte characters.
 */
#include "core/sync_activity.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using sync_activity::TransferMap;
using Rows = std::map<std::string, std::string>;

// Has no slash at the end, so a path below it still begins with one after the folder is taken off.
const std::string kSyncDir = "/home/u/OneDrive";

// What the main window shows, fed piece by piece the way the window applies
// each answer: the status line takes the last text, each row its new state.
// The window keeps one answer and has each piece written over it; every
// piece is also read afresh beside it, and the two must agree, so that
// nothing of an earlier piece lingers in the kept one.
struct Screen {
    // Text after the last newline, waiting for the rest of its line. read_output() both reads and
    // rewrites it.
    std::string pending;
    TransferMap transfers;
    // Stays on show until an outcome brings a status line, so a piece without news leaves the
    // earlier text.
    std::string status = "Sync: Idle";
    Rows rows;
    sync_activity::Outcome outcome;

    void feed(const std::string& chunk)
    {
        // Both calls change the leftover text and the transfers, so the copies have to be made
        // before either runs. Otherwise the second reading would start from the first one's
        // result.
        std::string fresh_pending = pending;
        TransferMap fresh_transfers = transfers;
        const auto fresh = sync_activity::read_output(fresh_pending, chunk, kSyncDir, fresh_transfers);
        // This form writes over the kept outcome, while the call above returns a new one.
        sync_activity::read_output(pending, chunk, kSyncDir, transfers, outcome);
        EXPECT_EQ(outcome.status_line, fresh.status_line) << chunk;
        EXPECT_EQ(outcome.pass_completed, fresh.pass_completed) << chunk;
        EXPECT_EQ(outcome.named_before_completion, fresh.named_before_completion) << chunk;
        EXPECT_EQ(outcome.row_states, fresh.row_states) << chunk;
        EXPECT_EQ(pending, fresh_pending);
        EXPECT_EQ(transfers, fresh_transfers);
        // No status line in the outcome means no change, not an empty line.
        if (outcome.status_line)
            status = *outcome.status_line;
        // The row's present text is passed along with its name because the answer can depend on
        // it: a completion leaves a row reading "Skipped" alone unless earlier output in the piece
        // named it. No answer means the row keeps its text.
        for (auto& [name, text] : rows)
            if (auto state = outcome.state_for_row(name, text))
                text = *state;
    }
};

// One run: the rows at the start, the pieces in order, then what must be on screen at the end. The
// name becomes part of the test's name.
struct Case {
    const char* name;
    Rows rows;
    std::vector<std::string> chunks;
    std::string status;
    TransferMap transfers;
    Rows rows_after;
    // The empty default suits output that ends with a newline; cases that stop in the middle of a
    // line give the leftover text here.
    std::string pending = "";
};

const std::string kDash = " \u2014 ";

// Take "Uploading new file: Docs/a.txt ... done". The prefix marks Docs as Uploading and sets the
// status line, then the finish marker removes the transfer and turns the row "Synced", while the
// status line keeps naming the upload. "Downloading: x/y ... done" is a progress line, which no
// marker finishes, so x stays in transfer. A count of 0 is a completion, which spares the exact
// text "Skipped" but not "Skipped (partly)".
const Case kCases[] = {
    {"phrase_in_unterminated_line_shows_at_once",
     {{"Docs", "Unknown"}},
     {"Processing 12 applicable JSON items"},
     "Sync: Processing file list...",
     {},
     {{"Docs", "Unknown"}},
     "Processing 12 applicable JSON items"},
    {"phrase_split_across_pieces_is_found_when_completed",
     {},
     {"Fetching items from the One", "Drive API for Drive ID: b!x ....\n"},
     "Sync: Fetching file list from OneDrive...",
     {},
     {}},
    {"half_a_phrase_changes_nothing", {}, {"Fetching items from the One"}, "Sync: Idle", {}, {},
     "Fetching items from the One"},
    {"earlier_table_row_wins_over_earlier_text",
     {},
     {"Processing 3 applicable JSON items\nFetching items from the OneDrive API for Drive ID: x\n"},
     "Sync: Fetching file list from OneDrive...",
     {},
     {}},
    {"monitor_interval_uses_an_em_dash",
     {},
     {"OneDrive synchronisation interval (seconds): 300\n"},
     "Sync: Monitor running \u2014 waiting for changes",
     {},
     {}},
    {"termination", {}, {"Received termination signal\n"}, "Sync: Sync stopping...", {}, {}},
    {"item_count_above_zero_starts_downloads",
     {{"Docs", "Unknown"}},
     {"Number of items to download from Microsoft OneDrive: 5\n"},
     "Sync: Starting downloads...",
     {},
     {{"Docs", "Unknown"}}},
    {"item_count_zero_completes_and_spares_skipped_rows",
     {{"Docs", "Pending"}, {"Private", "Skipped"}, {"Music", "Skipped (partly)"}},
     {"Number of items to download: 0\n"},
     "Sync: Sync complete",
     {},
     {{"Docs", "Synced"}, {"Private", "Skipped"}, {"Music", "Synced"}}},
    {"completion_forgets_every_transfer",
     {{"A", "Unknown"}, {"B", "Unknown"}},
     {"Uploading: A/x ... 10%\nDownloading: B/y ... 3%\n",
      "No changes or items that can be applied were discovered\n"},
     "Sync: Sync complete",
     {},
     {{"A", "Synced"}, {"B", "Synced"}}},
    {"status_phrase_then_completion_in_one_piece",
     {},
     {"Processing 3 applicable JSON items\nSync with Microsoft OneDrive is complete\n"},
     "Sync: Sync complete",
     {},
     {}},
    {"one_line_upload_marks_then_finishes",
     {{"Docs", "Unknown"}},
     {"Uploading new file: Docs/a.txt ... done\n"},
     "Sync: Uploading" + kDash + "Docs/a.txt",
     {},
     {{"Docs", "Synced"}}},
    {"line_split_mid_prefix_waits_for_its_newline",
     {{"Docs", "Unknown"}},
     {"Uploading new fi", "le: Docs/a.txt ... done\n"},
     "Sync: Uploading" + kDash + "Docs/a.txt",
     {},
     {{"Docs", "Synced"}}},
    {"crlf_is_one_line_end",
     {{"Big", "Unknown"}},
     {"Uploading: Big/file.bin\r\n"},
     "Sync: Uploading" + kDash + "Big/file.bin",
     {{"Big", "Uploading"}},
     {{"Big", "Uploading"}}},
    {"relative_path",
     {{"Photos", "Synced"}},
     {"Downloading file: Photos/2024/img.jpg ... 45%\n"},
     "Sync: Downloading" + kDash + "Photos/2024/img.jpg",
     {{"Photos", "Downloading"}},
     {{"Photos", "Downloading"}}},
    {"absolute_path_below_the_sync_folder",
     {{"Docs", "Synced"}},
     {"Downloading file: /home/u/OneDrive/Docs/a.txt ... 45%\n"},
     "Sync: Downloading" + kDash + "Docs/a.txt",
     {{"Docs", "Downloading"}},
     {{"Docs", "Downloading"}}},
    {"path_naming_the_sync_folder_itself_is_ignored",
     {},
     {"Uploading file: /home/u/OneDrive ... done\n"},
     "Sync: Idle",
     {},
     {}},
    {"prefix_inside_a_line",
     {{"Docs", "Unknown"}},
     {"12:00:01 Uploading modified file: Docs/b.odt ... done\n"},
     "Sync: Uploading" + kDash + "Docs/b.odt",
     {},
     {{"Docs", "Synced"}}},
    {"upload_progress_with_only_blanks_changes_nothing",
     {{"Docs", "Synced"}},
     {"Uploading:  \t  \n"},
     "Sync: Idle",
     {},
     {{"Docs", "Synced"}}},
    {"download_progress_reaching_done_stays_in_transfer",
     {{"x", "Synced"}},
     {"Downloading: x/y ... done\n"},
     "Sync: Downloading" + kDash + "x/y",
     {{"x", "Downloading"}},
     {{"x", "Downloading"}}},
    {"transfers_across_lines_keep_the_last_word_per_entry",
     {{"A", "Synced"}, {"B", "Synced"}, {"C", "Synced"}},
     {"Uploading: A/x ... 5%\nDownloading: B/y ... 7%\nUploading new file: A/z ... done\n"},
     "Sync: Uploading" + kDash + "A/z",
     {{"B", "Downloading"}},
     {{"A", "Synced"}, {"B", "Downloading"}, {"C", "Synced"}}},
    // Every prefix is tried on the line, in table order, each on its own.
    {"two_prefixes_in_one_line_act_in_table_order",
     {{"A", "Synced"}, {"B", "Synced"}},
     {"Downloading file: B/y ... done, then Uploading: A/x ... 5%\n"},
     "Sync: Downloading" + kDash + "B/y",
     {{"A", "Uploading"}},
     {{"A", "Uploading"}, {"B", "Synced"}}},
    {"colons_in_the_path_and_no_blank_after_the_prefix",
     {{"a:b", "Synced"}},
     {"Downloading:a:b/c.txt ... 12%  |  ETA    00:00:09\n"},
     "Sync: Downloading" + kDash + "a:b/c.txt",
     {{"a:b", "Downloading"}},
     {{"a:b", "Downloading"}}},
    {"top_level_file_is_its_own_entry",
     {{"notes.txt", "Unknown"}},
     {"Downloading file: notes.txt ... 12%\n"},
     "Sync: Downloading" + kDash + "notes.txt",
     {{"notes.txt", "Downloading"}},
     {{"notes.txt", "Downloading"}}},
    {"empty_lines_and_unknown_text_change_nothing",
     {{"Docs", "Synced"}},
     {"\n\r\n\nsomething the client says\n"},
     "Sync: Idle",
     {},
     {{"Docs", "Synced"}}},
    // A row excluded by skip_dir but named by the live output shows that state,
    // and a completion later in the same piece turns it "Synced".
    {"skipped_row_named_before_completion_turns_synced",
     {{"Private", "Skipped"}},
     {"Downloading: Private/x ... 10%\nSync with Microsoft OneDrive is complete\n"},
     "Sync: Sync complete",
     {},
     {{"Private", "Synced"}}},
    {"skipped_row_named_after_completion_keeps_that_state",
     {{"Private", "Skipped"}},
     {"Sync with Microsoft OneDrive is complete\nUploading: Private/x ... 10%\n"},
     "Sync: Uploading" + kDash + "Private/x",
     {{"Private", "Uploading"}},
     {{"Private", "Uploading"}}},
    {"skipped_row_named_on_both_sides_of_completion",
     {{"Private", "Skipped"}, {"Docs", "Skipped"}},
     {"Uploading: Private/x ... 1%\nNo new or changed items\nUploading new file: Docs/y ... done\n"},
     "Sync: Uploading" + kDash + "Docs/y",
     {},
     {{"Private", "Synced"}, {"Docs", "Synced"}}},
    // The folder is compared byte for byte, without looking for a separator.
    {"sync_folder_prefix_without_separator",
     {{"2", "Synced"}},
     {"Downloading file: /home/u/OneDrive2/x ... 1%\n"},
     "Sync: Downloading" + kDash + "2/x",
     {{"2", "Downloading"}},
     {{"2", "Downloading"}}},
    {"invalid_bytes_in_a_path_still_give_valid_text",
     {},
     {"Uploading: bad\xff/x ... 1%\n"},
     "Sync: Uploading" + kDash + "bad\uFFFD/x",
     {{"bad\xff", "Uploading"}},
     {}},
    // A prefix is told from the bytes before a colon: colons that end none,
    // or end only a tail of one, are passed over.
    {"first_colon_of_the_line_ends_no_prefix",
     {{"A", "Synced"}},
     {"Note: Uploading: A/x ... 5%  |  ETA    00:00:09\n"},
     "Sync: Uploading" + kDash + "A/x",
     {{"A", "Uploading"}},
     {{"A", "Uploading"}}},
    {"tail_of_a_prefix_alone_is_no_prefix", {{"A", "Synced"}}, {"new file: A/x ... done\nfile: A/y\n"},
     "Sync: Idle", {}, {{"A", "Synced"}}},
    {"colon_at_the_start_of_a_line", {}, {":A/x ... done\n:\n"}, "Sync: Idle", {}, {}},
    {"prefix_glued_to_the_text_before_it",
     {{"A", "Synced"}},
     {"xDownloading: A/x ... 5%\n"},
     "Sync: Downloading" + kDash + "A/x",
     {{"A", "Downloading"}},
     {{"A", "Downloading"}}},
    {"only_the_first_place_of_a_prefix_counts",
     {{"A", "Synced"}, {"B", "Synced"}},
     {"Uploading: A/x ... 1% Uploading: B/y ... 2%\n"},
     "Sync: Uploading" + kDash + "A/x",
     {{"A", "Uploading"}},
     {{"A", "Uploading"}, {"B", "Synced"}}},
    {"finish_marker_away_from_the_path",
     {{"A", "Synced"}},
     {"Uploading file: A/x ... 100% ... done\n"},
     "Sync: Uploading" + kDash + "A/x",
     {},
     {{"A", "Synced"}}},
    {"finish_marker_before_the_prefix_counts_too",
     {{"A", "Synced"}},
     {"... done Uploading file: A/x\n"},
     "Sync: Uploading" + kDash + "A/x",
     {},
     {{"A", "Synced"}}},
    // The leftover line is read joined to the start of the next piece, the
    // rest of that piece where it lies; the phrase table covers both.
    {"phrase_table_order_holds_across_the_leftover_line",
     {},
     {"Processing 3 applic", "able JSON items\nFetching items from the OneDrive API\n"},
     "Sync: Fetching file list from OneDrive...",
     {},
     {}},
    {"phrase_only_in_the_leftover_line", {}, {"Processing 3 applic", "able JSON items\nsomething else\nmore"},
     "Sync: Processing file list...", {}, {}, "more"},
    {"leftover_line_and_the_rest_name_one_entry",
     {{"Docs", "Synced"}},
     {"Uploading: Do", "cs/a ... 5%\nUploading new file: Docs/a ... done\nDownloading: Docs/b ... 1%\n"},
     "Sync: Downloading" + kDash + "Docs/b",
     {{"Docs", "Downloading"}},
     {{"Docs", "Downloading"}}},
    {"completion_in_the_leftover_line_then_transfers",
     {{"A", "Skipped"}, {"B", "Unknown"}},
     {"Uploading: A/x ... 1%\nNo new or cha", "nged items\nUploading: B/y ... 1%\n"},
     "Sync: Uploading" + kDash + "B/y",
     {{"B", "Uploading"}},
     {{"A", "Synced"}, {"B", "Uploading"}}},
};

class ReadOutput : public ::testing::TestWithParam<Case> {};

// One Screen takes all pieces of a case, so leftover text and transfers carry over between them.
// The comparisons below look at the end state, while feed() checks after every piece that its two
// readings agree.
TEST_P(ReadOutput, EndsOnTheVisibleState)
{
    const Case& c = GetParam();
    Screen screen;
    screen.rows = c.rows;
    for (const auto& chunk : c.chunks)
        screen.feed(chunk);
    EXPECT_EQ(screen.status, c.status);
    EXPECT_EQ(screen.transfers, c.transfers);
    EXPECT_EQ(screen.rows, c.rows_after);
    EXPECT_EQ(screen.pending, c.pending);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants each one
// to be unique, so the case names must keep to that.
INSTANTIATE_TEST_SUITE_P(Pieces, ReadOutput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadOutput, TransfersOutliveThePieceThatStartedThem)
{
    Screen screen;
    screen.rows = {{"Docs", "Synced"}};
    screen.feed("Uploading: Docs/big.iso ... 10%  |  ETA    00:01:00\n");
    // A status phrase replaces the status line but ends no transfer; that takes a completion or a
    // finished file.
    screen.feed("Processing 1 applicable JSON items\n");
    EXPECT_EQ(screen.transfers, (TransferMap{{"Docs", "Uploading"}}));
    EXPECT_EQ(screen.status, "Sync: Processing file list...");
    EXPECT_EQ(screen.rows.at("Docs"), "Uploading");
    // The upload began with the progress form "Uploading:" and is ended by the "Uploading file:"
    // form. The two meet through the top-level entry, Docs.
    screen.feed("Uploading file: Docs/big.iso ... done\n");
    EXPECT_TRUE(screen.transfers.empty());
    EXPECT_EQ(screen.rows.at("Docs"), "Synced");
}

TEST(ReadOutput, LeftoverTextIsReadWithTheNextPiece)
{
    Screen screen;
    screen.rows = {{"Docs", "Synced"}};
    // The first line is complete and is read now. The second has no newline yet, so its half path
    // "Do" must not be taken for an entry.
    screen.feed("Sync with Microsoft OneDrive is complete\nDownloading file: Do");
    EXPECT_EQ(screen.pending, "Downloading file: Do");
    // A carriage return alone does not end a line, so the download still has no effect on the row.
    screen.feed("cs/a.txt ... 50%\r");
    EXPECT_EQ(screen.rows.at("Docs"), "Synced");
    // The newline completes the line, and the carriage return held back before it is dropped with
    // it.
    screen.feed("\n");
    EXPECT_EQ(screen.pending, "");
    EXPECT_EQ(screen.rows.at("Docs"), "Downloading");
    EXPECT_EQ(screen.status, "Sync: Downloading" + kDash + "Docs/a.txt");
}

TEST(ReadOutput, UntouchedRowsAreLeftAlone)
{
    TransferMap transfers;
    std::string pending;
    const auto outcome = sync_activity::read_output(pending, "Uploading: A/x ... 1%\n", kSyncDir, transfers);
    // B is not named and there was no completion, so the answer is empty rather than a repeat of
    // "Pending".
    EXPECT_EQ(outcome.state_for_row("B", "Pending"), std::nullopt);
    EXPECT_EQ(outcome.state_for_row("A", "Pending"), std::optional<std::string>("Uploading"));
}

// "é" is two bytes (C3 A9), "€" three (E2 82 AC).
struct Shortening {
    std::string path;
    std::string shown;
};

// Plain one-byte characters, so that the counts in the table below are byte counts.
std::string bytes(std::size_t count, char c = 'x') { return std::string(count, c); }

// Up to 60 bytes stay whole; longer paths become "..." and at most the last 57 bytes. With 10 + 2
// + 56 = 68 bytes the tail would start at byte 11, the second byte of "é", so it moves to 12 and
// 56 bytes remain. With 10 + 2 + 55 = 67 it starts at 10, right on "é". The two "€" rows start at
// bytes 11 and 12, its two continuation bytes, and both move on to 13.
const Shortening kShortenings[] = {
    {bytes(59), bytes(59)},
    {bytes(60), bytes(60)},
    {"a" + bytes(60), "..." + bytes(57)},
    {"dir/" + bytes(100), "..." + bytes(57)},
    // The 57-byte tail would start inside "é": it starts after it instead.
    {bytes(10) + "\u00e9" + bytes(56), "..." + bytes(56)},
    // The tail starts exactly on "é": kept whole.
    {bytes(10) + "\u00e9" + bytes(55), "...\u00e9" + bytes(55)},
    // Inside "€" at either continuation byte.
    {bytes(10) + "\u20ac" + bytes(55), "..." + bytes(55)},
    {bytes(10) + "\u20ac" + bytes(56), "..." + bytes(56)},
    // 60 bytes of two-byte characters are short enough to show whole.
    {[] {
         std::string s;
         // 30 times two bytes is exactly the limit of 60. The loop is needed because the string
         // constructor repeats single bytes only.
         for (int i = 0; i < 30; ++i)
             s += "\u00e9";
         return s;
     }(),
     [] {
         std::string s;
         for (int i = 0; i < 30; ++i)
             s += "\u00e9";
         return s;
     }()},
};

class ShortenPath : public ::testing::TestWithParam<Shortening> {};

TEST_P(ShortenPath, CutsOnlyBetweenCharacters)
{
    const auto& c = GetParam();
    const std::string shown = sync_activity::shorten_path(c.path);
    EXPECT_EQ(shown, c.shown);
    // The limit counts bytes, not characters, and includes the three dots.
    EXPECT_LE(shown.size(), 60u);
    // A cut inside a character would leave stray continuation bytes at the start of the tail,
    // which this check rejects.
    EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortenPath, ::testing::ValuesIn(kShortenings));

TEST(ReadOutput, LongPathsAreShortenedInTheStatusLine)
{
    Screen screen;
    // 78 bytes in all, so the tail starts at byte 21, among the letters a. The cut needs no shift
    // there, and the accented letters lie inside the part that is kept.
    const std::string path = "Music/" + std::string(20, 'a') + "/\u00e9t\u00e9/" + std::string(40, 'b') + ".flac";
    screen.feed("Downloading file: " + path + " ... done\n");
    EXPECT_EQ(screen.status, "Sync: Downloading" + kDash + sync_activity::shorten_path(path));
    // The shortened path is exactly 60 bytes and ends the line, so the dots must stand 60 bytes
    // from the end.
    EXPECT_EQ(screen.status.substr(screen.status.size() - 60, 3), "...");
}

// The reading done the plain way, one line after the other, straight from
// what each line means: the answer the piece by piece reader must give.
struct PlainReading {
    // The counterpart of Screen::pending. Pieces are added at its end and whole lines are taken
    // off its front.
    std::string buffer;
    TransferMap transfers;
    std::string status = "Sync: Idle";
    Rows rows;

    struct Prefix {
        std::string text, state;
        bool finishes;
    };

    // Gives the path to show and its top-level entry for one prefix, or nothing when the line has
    // no usable path. "Uploading: Docs/a.txt ... 5%" gives "Docs/a.txt" and "Docs".
    static std::optional<std::pair<std::string, std::string>> entry(const std::string& line, const std::string& prefix)
    {
        // Looks at the first place of the prefix alone, so a second "Uploading:" in the line
        // becomes part of the text after the first and is cut off at " ...".
        const auto at = line.find(prefix);
        if (at == std::string::npos)
            return std::nullopt;
        std::string text = line.substr(at + prefix.size());
        // When only blanks follow the prefix, the search finds nothing and the whole text is
        // erased, which the next check turns into no entry.
        text.erase(0, text.find_first_not_of(" \t") == std::string::npos ? text.size() : text.find_first_not_of(" \t"));
        if (text.empty())
            return std::nullopt;
        // Progress and finish markers start with " ...". Without one, find() returns npos and
        // substr() keeps the text to its end.
        text = text.substr(0, text.find(" ..."));
        // A comparison of bytes with no look at a separator: "/home/u/OneDrive2/x" loses the
        // folder and becomes "2/x", as the case table expects of the real reader.
        if (text.compare(0, kSyncDir.size(), kSyncDir) == 0) {
            text.erase(0, kSyncDir.size());
            if (!text.empty() && text[0] == '/')
                text.erase(0, 1);
        }
        // The path was the sync folder itself, which is no entry within it.
        if (text.empty())
            return std::nullopt;
        // A file at the top level has no slash, so find() returns npos and the whole name is the
        // entry.
        return std::make_pair(text, text.substr(0, text.find('/')));
    }

    void set_rows(const std::string& name, const std::string& state)
    {
        // Assigning through rows[name] would add a row for an entry the window does not show,
        // hence the check first.
        if (rows.count(name))
            rows[name] = state;
    }

    // The order decides the outcome: phrases are looked up in the whole buffer first, then the
    // lines are taken one by one, so the status of a transfer or completion overwrites that of a
    // phrase from the same piece.
    void feed(const std::string& chunk)
    {
        // Ranked by row, not by place in the text: with "Processing" first and "Fetching items
        // from the OneDrive API" on a later line, the fetching text wins because its row comes
        // earlier.
        static const std::pair<const char*, const char*> phrases[] = {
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
        // Two of these also match the phrase table. "Number of items to download: 0" first sets
        // "Starting downloads...", and its line then replaces that with "Sync complete".
        static const char* completions[] = {"Sync with Microsoft OneDrive is complete", "Number of items to download: 0",
                                            "No new or changed items", "No changes or items that can be applied"};
        // The order shows when one line holds two prefixes: the later row sets the status line
        // last. "Downloading file: B/y ... done, then Uploading: A/x" therefore ends on the
        // download of B/y.
        static const Prefix prefixes[] = {
            {"Uploading file:", "Uploading", true},      {"Uploading new file:", "Uploading", true},
            {"Uploading modified file:", "Uploading", true}, {"Uploading:", "Uploading", false},
            {"Downloading file:", "Downloading", true},  {"Downloading:", "Downloading", false},
        };
        // The two progress forms, "Uploading:" and "Downloading:", are left out, so a finish
        // marker on such a line does not end its transfer.
        static const char* finish_order[] = {"Downloading file:", "Uploading file:", "Uploading modified file:",
                                             "Uploading new file:"};
        buffer += chunk;
        // Searches the unfinished last line too, so a phrase shows before its newline arrives.
        for (const auto& [phrase, text] : phrases)
            if (buffer.find(phrase) != std::string::npos) {
                status = std::string("Sync: ") + text;
                break;
            }
        // Ends when no newline is left; what remains in the buffer waits for the next piece.
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            // Takes off one carriage return, so CRLF counts as a single line end and a line
            // holding nothing else is skipped as empty.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            // Runs before the prefixes, so a transfer named in the same line as a completion is
            // still recorded afterwards.
            for (const char* phrase : completions)
                if (line.find(phrase) != std::string::npos) {
                    transfers.clear();
                    status = "Sync: Sync complete";
                    // Compares with the row's text at this moment: a skipped row that an earlier
                    // line turned into "Uploading" no longer reads "Skipped" and becomes "Synced".
                    for (auto& [name, state] : rows)
                        if (state != "Skipped")
                            state = "Synced";
                    break;
                }
            // There is no break after a match, since one line can name several transfers.
            for (const Prefix& prefix : prefixes)
                if (auto named = entry(line, prefix.text)) {
                    transfers[named->second] = prefix.state;
                    status = "Sync: " + prefix.state + kDash + sync_activity::shorten_path(named->first);
                    set_rows(named->second, prefix.state);
                }
            // The marker counts wherever it stands in the line, even before the prefix. Coming
            // after the marking above, it has the last word on the entry, while the status line
            // still names the path.
            if (line.find("... done") != std::string::npos)
                for (const char* prefix : finish_order)
                    if (auto named = entry(line, prefix)) {
                        transfers.erase(named->second);
                        set_rows(named->second, "Synced");
                    }
        }
    }
};

// Lines made of the client's words and a few that trip readers up (colons
// in names, clock times, CR, blanks, several prefixes in one line), cut into
// pieces anywhere, including lines longer than a 64-byte block.
TEST(ReadOutput, EndsWhereAPlainReadingEnds)
{
    // Joined at random, these give prefixes with no path, paths with no prefix, markers in odd
    // places and the bare sync folder. The run of 70 letters alone makes a line longer than 64
    // bytes.
    const std::vector<std::string> words = {
        "Uploading file: ", "Uploading new file: ", "Uploading modified file: ", "Uploading: ", "Downloading file: ",
        "Downloading: ", "Downloading:", " ... done", " ... 40%  |  ETA    00:00:07", " ... ", "... done",
        "Docs/a.txt", "Shared Files/x y/z.odt", "Photos/2024/img.jpg", kSyncDir + "/Docs/b.txt", kSyncDir,
        "a:b/c", "notes.txt", "Private/p", " ", "\t", ":", "12:00:01 ", "\r", "Processing ", "Number of items to download: 0",
        "No new or changed items", "Sync with Microsoft OneDrive is complete", "Fetching items from the OneDrive API",
        std::string(70, 'q'), "file:", "new file: ", "SN"};
    // A fixed seed, and the standard fixes the numbers mt19937 gives for it. Taking remainders
    // avoids the library's distributions, whose results may differ between implementations, so a
    // failing round comes back the same on the next run.
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        std::string log;
        for (int line = 0; line < 200; ++line) {
            // One to five words per line.
            const int parts = 1 + static_cast<int>(random() % 5);
            for (int i = 0; i < parts; ++i)
                log += words[random() % words.size()];
            log += '\n';
        }
        // Has a row for the top-level entry of each path in the word list, one of them "Skipped"
        // so that the completion rule is exercised. Each round starts again from these states.
        const Rows rows = {{"Docs", "Unknown"}, {"Photos", "Synced"}, {"Private", "Skipped"},
                           {"Shared Files", "Pending"}, {"a:b", "Synced"}, {"notes.txt", "Unknown"}};
        Screen screen;
        PlainReading plain;
        screen.rows = plain.rows = rows;
        for (std::size_t at = 0; at < log.size();) {
            // Pieces are 1 to 600 bytes, the last one cut to what is left, so a cut can fall
            // inside a prefix, a path or between a carriage return and its newline.
            const std::size_t size = std::min<std::size_t>(log.size() - at, 1 + random() % 600);
            const std::string chunk = log.substr(at, size);
            screen.feed(chunk);
            plain.feed(chunk);
            at += size;
            // Checked after every piece and stopped at the first difference, because later ones
            // would only follow from it. The position printed is the end of the piece just read.
            ASSERT_EQ(screen.status, plain.status) << "round " << round << " at " << at;
            ASSERT_EQ(screen.transfers, plain.transfers) << "round " << round << " at " << at;
            ASSERT_EQ(screen.rows, plain.rows) << "round " << round << " at " << at;
            // Both readers must also hold back the same unfinished line, or the next piece would
            // be joined to different text.
            ASSERT_EQ(screen.pending, plain.buffer);
        }
    }
}

}  // namespace

/*
 * Feeds pieces of the sync client's output to LiveOutputReader and checks the status text, row
 * states, open transfers, unfinished line and download counts that come back. Screen stands in for
 * the window: it keeps one reader across pieces and applies each answer to its status and rows.
 * Table cases pin single rules, and PlainReading works out the same results line by line, so that
 * random logs cut at random places can be compared after every piece. The order of pieces matters,
 * since half a line or an open transfer is carried into the next read until reset() drops it. The
 * remaining tests cover path shortening and the memory held for a line that does not end.
 */
#include "core/live_output_reader.h"

#include "core/activity_reader.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using TransferMap = LiveOutputReader::TransferMap;
using Rows = std::map<std::string, EntryState>;

constexpr EntryState U = EntryState::Uploading;
constexpr EntryState D = EntryState::Downloading;
constexpr EntryState S = EntryState::Synced;
// The one state a completed pass leaves alone, as long as no line has named the row before the
// completion.
constexpr EntryState K = EntryState::Skipped;
constexpr EntryState P = EntryState::Pending;
constexpr EntryState N = EntryState::Unknown;

// Absolute paths below this folder are expected back relative to it, so
// "/home/u/OneDrive/Docs/a.txt" belongs to the row "Docs".
const std::string kSyncDir = "/home/u/OneDrive";
// Stands between the verb and the path in a status text, blanks included.
const std::string kDash = " \u2014 ";

// What the main window shows, fed piece by piece the way the window applies
// each answer: the status line takes the last text, each row its new state.
// The window keeps one answer and has each piece written over it; a copy of
// the reader also reads every piece into a fresh answer, and the two must
// agree, so that nothing of an earlier piece lingers in the kept one.
struct Screen {
    LiveOutputReader reader{kSyncDir};
    // A case that expects this very text claims that none of its lines gave a status.
    std::string status = "Sync: Idle";
    Rows rows;
    LiveOutputReader::Outcome outcome;

    void feed(const std::string& chunk)
    {
        // Taken before the real reader sees the chunk, because a read moves the unfinished line
        // and the open transfers on. A copy made afterwards would read the chunk a second time.
        LiveOutputReader copy = reader;
        const auto fresh = copy.read(chunk);
        reader.read(chunk, outcome);
        EXPECT_EQ(outcome.status_line, fresh.status_line) << chunk;
        EXPECT_EQ(outcome.pass_completed, fresh.pass_completed) << chunk;
        EXPECT_EQ(outcome.named_before_completion, fresh.named_before_completion) << chunk;
        EXPECT_EQ(outcome.row_states, fresh.row_states) << chunk;
        // Equal answers are not enough: a difference in the carried state would only show in a
        // later piece.
        EXPECT_EQ(reader.pending(), copy.pending());
        EXPECT_EQ(reader.transfers(), copy.transfers());
        // The answer holds no text when nothing in the piece speaks of the status, and the earlier
        // text then stays.
        if (outcome.status_line)
            status = *outcome.status_line;
        // The row's present state goes into the question because the answer can depend on it: a
        // completion turns a Pending row Synced but leaves a Skipped one. An empty answer keeps
        // the state.
        for (auto& [name, state] : rows)
            if (auto next = outcome.state_for_row(name, state))
                state = *next;
    }
};

// One replay: the rows are in place before the first chunk, and the chunks are fed cut exactly as
// written, so a boundary can fall inside a line. The transfers and pending fields are compared
// with the reader's own state after the last chunk, status and rows_after with the screen's. A
// case that omits pending claims that no half line is left over.
struct Case {
    const char* name;
    Rows rows;
    std::vector<std::string> chunks;
    std::string status;
    TransferMap transfers;
    Rows rows_after;
    std::string pending = "";
};

// Transfers are keyed by the first part of the path, one state for each. In
// transfers_across_lines_keep_the_last_word_per_entry, "A/x" sets A to Uploading, "B/y" sets B to
// Downloading, and the finished "A/z" takes A out again and makes it Synced. Only B is still open,
// and C, named by no line, keeps its state.
const Case kCases[] = {
    // Only whole lines count: the client prints each line whole, and half a
    // line could name half a path.
    {"unterminated_line_waits", {{"Docs", N}}, {"Downloading file: Do"}, "Sync: Idle", {}, {{"Docs", N}},
     "Downloading file: Do"},
    {"phrase_split_across_pieces_is_found_when_completed",
     {},
     {"Fetching items from the One", "Drive API for Drive ID: b!x ....\n"},
     "Sync: Fetching file list from OneDrive...",
     {},
     {}},
    {"the_last_line_names_the_status",
     {},
     {"Processing 3 applicable JSON items\nFetching items from the OneDrive API for Drive ID: x\nProcessing 2 "
      "applicable JSON items\n"},
     "Sync: Processing file list...",
     {},
     {}},
    {"monitor_interval_uses_an_em_dash",
     {},
     {"OneDrive synchronisation interval (seconds): 300\n"},
     "Sync: Monitor running \u2014 waiting for changes",
     {},
     {}},
    {"termination", {}, {"Received termination signal, attempting to cleanly shutdown application\n"},
     "Sync: Sync stopping...", {}, {}},
    {"item_count_above_zero_starts_downloads",
     {{"Docs", N}},
     {"Number of items to download from Microsoft OneDrive: 5\n"},
     "Sync: Starting downloads...",
     {},
     {{"Docs", N}}},
    {"item_count_zero_completes_and_spares_skipped_rows",
     {{"Docs", P}, {"Private", K}},
     {"Number of items to download: 0\n"},
     "Sync: Sync complete",
     {},
     {{"Docs", S}, {"Private", K}}},
    {"completion_forgets_every_transfer",
     {{"A", N}, {"B", N}},
     {"Uploading: A/x ... 10%\nDownloading: B/y ... 3%\n",
      "No changes or items that can be applied were discovered while processing the data received from Microsoft "
      "OneDrive\n"},
     "Sync: Sync complete",
     {},
     {{"A", S}, {"B", S}}},
    {"one_line_upload_marks_then_finishes",
     {{"Docs", N}},
     {"Uploading new file: Docs/a.txt ... done\n"},
     "Sync: Uploading" + kDash + "Docs/a.txt",
     {},
     {{"Docs", S}}},
    {"line_split_mid_prefix_waits_for_its_newline",
     {{"Docs", N}},
     {"Uploading new fi", "le: Docs/a.txt ... done\n"},
     "Sync: Uploading" + kDash + "Docs/a.txt",
     {},
     {{"Docs", S}}},
    {"crlf_is_one_line_end",
     {{"Big", N}},
     {"Uploading: Big/file.bin\r\n"},
     "Sync: Uploading" + kDash + "Big/file.bin",
     {{"Big", U}},
     {{"Big", U}}},
    {"absolute_path_below_the_sync_folder",
     {{"Docs", S}},
     {"Downloading file: /home/u/OneDrive/Docs/a.txt ... 45%\n"},
     "Sync: Downloading" + kDash + "Docs/a.txt",
     {{"Docs", D}},
     {{"Docs", D}}},
    {"path_naming_the_sync_folder_itself_is_ignored", {}, {"Uploading new file: /home/u/OneDrive ... done\n"},
     "Sync: Idle", {}, {}},
    // "/home/u/OneDrive2" is a sibling of the folder, not inside it.
    {"sibling_folder_is_not_inside",
     {{"2", S}},
     {"Downloading file: /home/u/OneDrive2/x ... 1%\n"},
     "Sync: Idle",
     {},
     {{"2", S}}},
    // A phrase counts only where the client puts it: at the start of a line.
    {"prefix_inside_a_line_is_not_a_transfer",
     {{"Docs", N}},
     {"ERROR: Unable to upload this file: Uploading new file: Docs/b.odt ... done\n"},
     "Sync: Idle",
     {},
     {{"Docs", N}}},
    {"upload_progress_with_only_blanks_changes_nothing", {{"Docs", S}}, {"Uploading:  \t  \n"}, "Sync: Idle", {},
     {{"Docs", S}}},
    {"download_progress_reaching_done_stays_in_transfer",
     {{"x", S}},
     {"Downloading: x/y ... done\n"},
     "Sync: Downloading" + kDash + "x/y",
     {{"x", D}},
     {{"x", D}}},
    {"transfers_across_lines_keep_the_last_word_per_entry",
     {{"A", S}, {"B", S}, {"C", S}},
     {"Uploading: A/x ... 5%\nDownloading: B/y ... 7%\nUploading new file: A/z ... done\n"},
     "Sync: Uploading" + kDash + "A/z",
     {{"B", D}},
     {{"A", S}, {"B", D}, {"C", S}}},
    {"failed_transfer_waits_for_the_next_pass",
     {{"A", S}},
     {"Uploading: A/x ... 5%\nUploading new file: A/x ... failed!\n"},
     "Sync: Uploading" + kDash + "A/x",
     {},
     {{"A", P}}},
    {"colons_in_the_path",
     {{"a:b", S}},
     {"Downloading: a:b/c.txt ... 12%  |  ETA    00:00:09\n"},
     "Sync: Downloading" + kDash + "a:b/c.txt",
     {{"a:b", D}},
     {{"a:b", D}}},
    {"empty_lines_and_unknown_text_change_nothing", {{"Docs", S}}, {"\n\r\n\nsomething the client says\n"},
     "Sync: Idle", {}, {{"Docs", S}}},
    // A row excluded by skip_dir but named by the live output shows that state,
    // and a completion later in the same piece turns it Synced.
    {"skipped_row_named_before_completion_turns_synced",
     {{"Private", K}},
     {"Downloading: Private/x ... 10%\nSync with Microsoft OneDrive is complete\n"},
     "Sync: Sync complete",
     {},
     {{"Private", S}}},
    {"skipped_row_named_after_completion_keeps_that_state",
     {{"Private", K}},
     {"Sync with Microsoft OneDrive is complete\nUploading: Private/x ... 10%\n"},
     "Sync: Uploading" + kDash + "Private/x",
     {{"Private", U}},
     {{"Private", U}}},
    {"invalid_bytes_in_a_path_still_give_valid_text",
     {},
     {"Uploading: bad\xff/x ... 1%\n"},
     "Sync: Uploading" + kDash + "bad\uFFFD/x",
     {{"bad\xff", U}},
     {}},
    {"leftover_line_and_the_rest_name_one_entry",
     {{"Docs", S}},
     {"Uploading: Do", "cs/a ... 5%\nUploading new file: Docs/a ... done\nDownloading: Docs/b ... 1%\n"},
     "Sync: Downloading" + kDash + "Docs/b",
     {{"Docs", D}},
     {{"Docs", D}}},
    {"completion_in_the_leftover_line_then_transfers",
     {{"A", K}, {"B", N}},
     {"Uploading: A/x ... 1%\nSync with Microsoft One", "Drive is complete\nUploading: B/y ... 1%\n"},
     "Sync: Uploading" + kDash + "B/y",
     {{"B", U}},
     {{"A", S}, {"B", U}}},
    // The 2.4 series' own words (Debian 12's 2.4.23).
    {"v24_upload_of_a_small_file",
     {{"Docs", N}},
     {"Uploading new file ./Docs/a.txt ... done.\n"},
     "Sync: Uploading" + kDash + "Docs/a.txt",
     {},
     {{"Docs", S}}},
    {"v24_upload_with_a_progress_bar_ends_on_its_own_done",
     {{"Docs", S}},
     {"Uploading modified file Docs/big.iso ... \n"
      "Uploading  45% |oooooooooooooooooo                      |   ETA   00:00:05\n"},
     "Sync: Uploading" + kDash + "Docs/big.iso",
     {{"Docs", U}},
     {{"Docs", U}}},
    {"v24_done_on_its_own_line",
     {{"Docs", S}},
     {"Uploading modified file Docs/big.iso ... \n",
      "Uploading 100% |oooooooooooooooooooooooooooooooooooooooo| DONE IN 00:00:01\ndone.\n"},
     "Sync: Uploading" + kDash + "Docs/big.iso",
     {},
     {{"Docs", S}}},
    {"v24_download_and_pass",
     {{"Photos", N}, {"Docs", U}},
     {"Syncing changes from OneDrive ...\nDownloading file Photos/img.jpg ... done.\n",
      "Sync with OneDrive is complete\n"},
     "Sync: Sync complete",
     {},
     {{"Photos", S}, {"Docs", S}}},
    {"v24_pass_start", {}, {"Starting a sync with OneDrive\n"}, "Sync: Starting sync...", {}, {}},
    {"v24_deletion_online", {}, {"Deleting item from OneDrive: ./Docs/old.txt\n"},
     "Sync: Deleting" + kDash + "Docs/old.txt", {}, {}},
    {"v24_lone_done_without_a_transfer_changes_nothing", {{"Docs", S}}, {"done.\n"}, "Sync: Idle", {},
     {{"Docs", S}}},
};

// The table runs under the prefix "Pieces/ReadOutput". The plain TESTs that also say ReadOutput
// use the default fixture, not this class.
class ReadOutput : public ::testing::TestWithParam<Case> {};

TEST_P(ReadOutput, EndsOnTheVisibleState)
{
    const Case& c = GetParam();
    Screen screen;
    // Must come before the first feed, which applies answers only to rows that already exist.
    screen.rows = c.rows;
    for (const auto& chunk : c.chunks)
        screen.feed(chunk);
    EXPECT_EQ(screen.status, c.status);
    EXPECT_EQ(screen.reader.transfers(), c.transfers);
    EXPECT_EQ(screen.rows, c.rows_after);
    // Whatever follows the last newline must still be held, byte for byte.
    EXPECT_EQ(screen.reader.pending(), c.pending);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Pieces, ReadOutput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadOutput, TransfersOutliveThePieceThatStartedThem)
{
    Screen screen;
    screen.rows = {{"Docs", S}};
    screen.feed("Uploading: Docs/big.iso ... 10%  |  ETA    00:01:00\n");
    // A line about the pass changes the status text but closes no transfer, so the row stays
    // Uploading while the status moves on.
    screen.feed("Processing 1 applicable JSON items\n");
    EXPECT_EQ(screen.reader.transfers(), (TransferMap{{"Docs", U}}));
    EXPECT_EQ(screen.status, "Sync: Processing file list...");
    EXPECT_EQ(screen.rows.at("Docs"), U);
    // The closing line does not have to use the opening one's wording. The entry "Docs" is what
    // links them, and it leaves the map as its row turns Synced.
    screen.feed("Uploading modified file: Docs/big.iso ... done\n");
    EXPECT_TRUE(screen.reader.transfers().empty());
    EXPECT_EQ(screen.rows.at("Docs"), S);
}

// How far the pass is: the client announces its downloads and then uploads;
// a piece says how many it announced (-1: none) and how many downloads it
// saw end since. Once uploads begin, the announced count is over (0), so that
// uploads are never counted against a number of downloads.
TEST(ReadOutput, CountsDownloadsAgainstTheirAnnouncementOnly)
{
    // Hides the file's other Case within this test.
    struct Case {
        const char* what;
        std::string piece;
        int announced;
        int done;
    } cases[] = {
        {"2.5 announcement and downloads",
         "Number of items to download from Microsoft OneDrive: 3\n"
         "Downloading file: A/one.txt ... done\nDownloading file: A/two.txt ... done\n",
         3, 2},
        {"2.4 announcement and downloads",
         "Number of items from OneDrive to process: 2\nDownloading file A/one.txt ... done.\n", 2, 1},
        {"downloads alone", "Downloading file: A/one.txt ... done\n", -1, 1},
        {"downloads before the announcement count for nothing",
         "Downloading file: A/zero.txt ... done\nNumber of items to download from Microsoft OneDrive: 1\n", 1, 0},
        {"2.5 uploads end the count",
         "Number of items to download from Microsoft OneDrive: 1\nUploading new file: B/plan.md ... done\n", 0, 0},
        {"2.4 uploads end the count",
         "Number of items from OneDrive to process: 4\nUploading modified file B/plan.md ... done.\n", 0, 0},
        {"an upload in progress ends it",
         "Number of items to download from Microsoft OneDrive: 1\nUploading: B/big.iso ... 10%  |  ETA    00:01:00\n",
         0, 0},
        {"the next pass announces afresh",
         "Uploading new file: B/plan.md ... done\nSync with Microsoft OneDrive is complete\n"
         "Number of items to download from Microsoft OneDrive: 2\nDownloading file: A/one.txt ... done\n",
         2, 1},
    };
    // For the first case the announcement sets 3 and starts the count at 0, and the two finished
    // downloads bring it to 2. A download finished ahead of the announcement is dropped by that
    // restart, which gives 1 and 0 in the fourth case.
    for (const Case& c : cases) {
        // A new reader for each case, so that no announcement or count carries over from the one
        // before.
        LiveOutputReader reader(kSyncDir);
        const auto outcome = reader.read(c.piece);
        EXPECT_EQ(outcome.items_announced, c.announced) << c.what;
        EXPECT_EQ(outcome.items_done, c.done) << c.what;
    }
}

TEST(ReadOutput, UntouchedRowsAreLeftAlone)
{
    LiveOutputReader reader(kSyncDir);
    const auto outcome = reader.read("Uploading: A/x ... 1%\n");
    // No answer at all, rather than Pending again: the caller can tell an untouched row from one
    // set to the state it already had.
    EXPECT_EQ(outcome.state_for_row("B", P), std::nullopt);
    EXPECT_EQ(outcome.state_for_row("A", P), std::optional<EntryState>(U));
}

// A run stopped or killed in the middle of a line leaves that half line
// behind; the next run's first line must be read on its own.
TEST(ReadOutput, ResetKeepsAStoppedRunsHalfLineFromTheNextRun)
{
    Screen screen;
    screen.rows = {{"Docs", S}, {"Photos", S}};
    // The first line is whole and opens a transfer for Docs. The second stops after "4" and stays
    // behind as the pending half line, so the reset has both kinds of state to clear.
    screen.feed("Uploading: Docs/big.iso ... 40%\nUploading: Docs/big.iso ... 4");
    // Clears the reader only. The rows belong to the screen, and Docs goes on showing Uploading
    // until something else sets it.
    screen.reader.reset();
    EXPECT_TRUE(screen.reader.pending().empty());
    EXPECT_TRUE(screen.reader.transfers().empty());
    screen.feed("Downloading file: Photos/a.jpg ... done\n");
    EXPECT_EQ(screen.status, "Sync: Downloading" + kDash + "Photos/a.jpg");
    EXPECT_EQ(screen.rows.at("Photos"), S);

    // Without the reset, the two runs' lines join into one that names neither.
    Screen joined;
    joined.feed("Uploading: Docs/big.iso ... 4");
    joined.feed("Downloading file: Photos/a.jpg ... done\n");
    // The joined text starts like an upload and ends in " ... done", so everything between is
    // taken for the path. At 48 bytes it is under the limit of 60 and appears uncut.
    EXPECT_EQ(joined.status, "Sync: Uploading" + kDash + "Docs/big.iso ... 4Downloading file: Photos/a.jpg");
}

// A 2.4 transfer left open by a stopped run is not finished by the next
// run's "done.".
TEST(ReadOutput, ResetForgetsAnOpenTransferOfThe24Series)
{
    Screen screen;
    screen.rows = {{"Docs", S}};
    // Ends in " ... " with no result, which leaves the transfer open for a later line to finish.
    screen.feed("Uploading new file ./Docs/big.iso ... \n");
    EXPECT_EQ(screen.rows.at("Docs"), U);
    screen.reader.reset();
    // Set by hand, since the reset does not reach the rows. Pending is told apart from the Synced
    // that a "done." would give if the open transfer had survived.
    screen.rows.at("Docs") = P;
    screen.feed("done.\n");
    EXPECT_EQ(screen.rows.at("Docs"), P);
}

// "é" is two bytes (C3 A9), "€" three (E2 82 AC).
struct Shortening {
    // A path and the text expected for it; the lengths that matter are bytes, not characters.
    std::string path;
    std::string shown;
};

std::string bytes(std::size_t count, char c = 'x') { return std::string(count, c); }

std::string repeated(const std::string& text, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += text;
    return s;
}

// Up to 60 bytes a path is shown whole; beyond that it becomes "..." and at most its last 57
// bytes. Ten bytes, "é" and 56 more make 68, so the tail would start at byte 11, the second byte
// of "é" (bytes 10 and 11). It moves on to byte 12 and leaves 56 bytes. With 55 after it the total
// is 67, the tail starts at byte 10, and "é" is kept.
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
    {repeated("\u00e9", 30), repeated("\u00e9", 30)},
};

class ShortenPath : public ::testing::TestWithParam<Shortening> {};

TEST_P(ShortenPath, CutsOnlyBetweenCharacters)
{
    const auto& c = GetParam();
    const std::string shown = shorten_path(c.path);
    EXPECT_EQ(shown, c.shown);
    // Dropping a split character may make the result shorter than 60 bytes but must not make it
    // longer.
    EXPECT_LE(shown.size(), 60u);
    // A cut inside a character would leave stray continuation bytes, which this check rejects. The
    // length is passed because the check is on exactly these bytes.
    EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortenPath, ::testing::ValuesIn(kShortenings));

TEST(ReadOutput, LongPathsAreShortenedInTheStatusLine)
{
    Screen screen;
    // 78 bytes in all: 6 + 20 + 1 + 5 + 1 + 40 + 5, with "été" taking five. The 57-byte tail
    // starts at byte 21, among the letters "a", so no character is split and the shown path is
    // exactly 60 bytes long.
    const std::string path = "Music/" + std::string(20, 'a') + "/\u00e9t\u00e9/" + std::string(40, 'b') + ".flac";
    screen.feed("Downloading file: " + path + " ... done\n");
    EXPECT_EQ(screen.status, "Sync: Downloading" + kDash + shorten_path(path));
    // Holds only because this path shortens to the full 60 bytes; a tail moved past a split
    // character would shift the dots.
    EXPECT_EQ(screen.status.substr(screen.status.size() - 60, 3), "...");
}

// The reading done the plain way: the whole text so far, one line after the
// other, each line's meaning applied to the screen at once. The answer the
// piece by piece reader must give, wherever the pieces are cut.
struct PlainReading {
    std::string buffer;
    TransferMap transfers;
    std::string status = "Sync: Idle";
    Rows rows;
    // The path of a 2.4 transfer whose result is still to come on a line of its own. It has
    // meaning only while open_done is not Other.
    std::string open_path;
    // What a later "done." will count as; Other means that no transfer is open.
    ClientLine::Kind open_done = ClientLine::Kind::Other;

    // Records a state for the entry a path belongs to. The entry is the first part of the path:
    // "Docs/a.txt" gives "Docs", and "notes.txt", having no slash, gives itself.
    void set_row(const std::string& path, EntryState state)
    {
        if (path.empty())
            return;
        const std::string name = path.substr(0, path.find('/'));
        // The map holds only what is moving now, so every other state, failed or finished, takes
        // the entry out.
        if (state == U || state == D)
            transfers[name] = state;
        else
            transfers.erase(name);
        // The map of transfers takes any entry, but a line must not add a row the window does not
        // have.
        if (rows.count(name))
            rows[name] = state;
    }

    void complete()
    {
        transfers.clear();
        status = "Sync: Sync complete";
        // A Skipped row that was named earlier has another state by now, so it turns Synced like
        // the rest.
        for (auto& [name, state] : rows)
            if (state != K)
                state = S;
    }

    // Applies one whole line. A bare "done." or "failed!" is first rewritten as the end of the
    // open transfer, so that the steps below treat it like a line that names its own file.
    // Completion is dealt with next, then status texts and row states.
    void line(const std::string& text)
    {
        using Kind = ClientLine::Kind;
        static const std::map<Kind, std::string> texts = {
            {Kind::MonitorInterval, "Monitor running \u2014 waiting for changes"},
            {Kind::WatchingLocal, "Watching for local changes..."},
            {Kind::InitialSync, "Performing initial sync..."},
            {Kind::PassStarted, "Starting sync..."},
            {Kind::FetchingItems, "Fetching file list from OneDrive..."},
            {Kind::ProcessingItems, "Processing file list..."},
            {Kind::SyncingChanges, "Syncing changes..."},
            {Kind::ResumingDownloads, "Resuming interrupted downloads..."},
            {Kind::ItemsToDownload, "Starting downloads..."},
            {Kind::Terminating, "Sync stopping..."},
        };
        // The verb for the status and the state for the row. A finished transfer still says
        // "Uploading" or "Downloading" in the status while its row is already Synced.
        static const std::map<Kind, std::pair<std::string, EntryState>> transfers_of = {
            {Kind::UploadStarted, {"Uploading", U}},      {Kind::UploadProgress, {"Uploading", U}},
            {Kind::UploadedNew, {"Uploading", S}},        {Kind::UploadedModified, {"Uploading", S}},
            {Kind::DownloadStarted, {"Downloading", D}},  {Kind::DownloadProgress, {"Downloading", D}},
            {Kind::Downloaded, {"Downloading", S}},
        };
        ClientLine said = classify_line(text, kSyncDir);
        if (said.kind == Kind::TransferEnded || said.kind == Kind::TransferEndFailed) {
            // Nothing is open, so a stray result changes neither status nor rows.
            if (open_done == Kind::Other)
                return;
            // After "Uploading new file ./Docs/big.iso ... ", a line "done." becomes an
            // UploadedNew of Docs/big.iso: Docs turns Synced and leaves the transfers. With
            // "failed!" it becomes a TransferFailed of the same path, and Docs turns Pending.
            said.path = open_path;
            said.kind = said.kind == Kind::TransferEnded ? open_done : Kind::TransferFailed;
            // Cleared only after the line above has used it; a second "done." then finds nothing
            // open.
            open_done = Kind::Other;
        } else if (said.kind == Kind::UploadStarted || said.kind == Kind::DownloadStarted) {
            // A newer opening replaces the one before it, so a result always goes to the last
            // transfer opened.
            open_path = said.path;
            // What a terminal shows: the text after the last carriage return.
            std::string opening = text.substr(text.rfind('\r') == std::string::npos ? 0 : text.rfind('\r') + 1);
            // Blanks ahead of the verb would defeat the comparisons at position 0 that follow.
            opening.erase(0, opening.find_first_not_of(" \t"));
            open_done = opening.rfind("Downloading", 0) == 0 ? Kind::Downloaded
                        : opening.rfind("Uploading new", 0) == 0 ? Kind::UploadedNew
                                                                 : Kind::UploadedModified;
        } else if (said.kind == Kind::UploadedNew || said.kind == Kind::UploadedModified ||
                   said.kind == Kind::Downloaded || said.kind == Kind::TransferFailed ||
                   said.kind == Kind::PassCompleted) {
            // These lines carry their own result or end the pass, so a "done." after them must not
            // finish an older transfer.
            open_done = Kind::Other;
        }
        // Has to come before the lookup of texts, where ItemsToDownload stands for "Starting
        // downloads..."; a count of 0 means there is nothing to fetch. Only PassCompleted has
        // cleared open_done by now. A zero count leaves it, and a later "done." can still end that
        // transfer.
        if (said.kind == Kind::PassCompleted || (said.kind == Kind::ItemsToDownload && said.count == 0))
            return complete();
        if (auto known = texts.find(said.kind); known != texts.end())
            status = "Sync: " + known->second;
        // A line with no usable path, such as one naming the sync folder itself, changes neither
        // the status nor a row.
        if (auto moving = transfers_of.find(said.kind); moving != transfers_of.end() && !said.path.empty()) {
            status = "Sync: " + moving->second.first + kDash + shorten_path(said.path);
            set_row(said.path, moving->second.second);
        }
        // The row goes back to waiting, while the status keeps the text it had from the line
        // before.
        if (said.kind == Kind::TransferFailed)
            set_row(said.path, P);
        if (said.kind == Kind::DeletedLocally || said.kind == Kind::DeletedOnline)
            status = "Sync: Deleting" + kDash + shorten_path(said.path);
        // A move is shown by where the item went, not by where it came from.
        if (said.kind == Kind::Moved)
            status = "Sync: Moving" + kDash + shorten_path(said.new_path);
        if (said.kind == Kind::DirectoryCreated)
            status = "Sync: Creating folder" + kDash + shorten_path(said.path);
    }

    void feed(const std::string& chunk)
    {
        buffer += chunk;
        // Takes every whole line now in the buffer. What remains is the unfinished line, the very
        // text the reader must report as pending.
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            std::string text = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            // Drops one carriage return, that of a CRLF ending. Others stay in the text, where
            // they bear on how the line is read.
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            line(text);
        }
    }
};

// Lines made of both series' words and a few that trip readers up (colons
// in names, CR, blanks, a lone "done.", several phrases in one line), cut
// into pieces anywhere, including lines longer than a 64-byte block.
TEST(ReadOutput, EndsWhereAPlainReadingEnds)
{
    // Joined at random, these give whole client lines, broken ones and several phrases run
    // together. Names that match the rows below are needed here, or no row would ever change.
    const std::vector<std::string> words = {
        "Uploading new file: ", "Uploading modified file: ", "Uploading: ", "Downloading file: ", "Downloading: ",
        "Uploading new file ", "Uploading modified file ", "Downloading file ", "./", " ... done", " ... done.",
        " ... failed!", " ... 40%  |  ETA    00:00:07", " ... ", "done.", "failed!",
        "Uploading  45% |oooooooo      |   ETA   00:00:05", "Docs/a.txt", "Shared Files/x y/z.odt",
        "Photos/2024/img.jpg", kSyncDir + "/Docs/b.txt", kSyncDir, "a:b/c", "notes.txt", "Private/p", " ", "\t", ":",
        "\r", "Processing 3 ", "Number of items to download from Microsoft OneDrive: 0",
        "Number of items to download from Microsoft OneDrive: 4", "Sync with Microsoft OneDrive is complete",
        "Sync with OneDrive is complete", "Starting a sync with OneDrive", "Deleting item ", "Moving ", " to ",
        "Deleting item from OneDrive: ", "Creating local directory: ", "Fetching items from the OneDrive API",
        "ERROR: ", std::string(70, 'q'), "file:", "new file: "};
    // The fixed seed gives the same logs on every run. The generator's sequence is set by the C++
    // standard, and taking remainders avoids the distributions, whose results may differ between
    // libraries.
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        std::string log;
        for (int line = 0; line < 200; ++line) {
            const int parts = 1 + static_cast<int>(random() % 5);
            for (int i = 0; i < parts; ++i)
                log += words[random() % words.size()];
            log += '\n';
        }
        // Starts the rows in different states, one of them Skipped, and has names with a blank and
        // a colon, so that a completion and a transfer each meet several kinds of row.
        const Rows rows = {{"Docs", N}, {"Photos", S}, {"Private", K}, {"Shared Files", P}, {"a:b", S},
                           {"notes.txt", N}};
        Screen screen;
        PlainReading plain;
        screen.rows = plain.rows = rows;
        for (std::size_t at = 0; at < log.size();) {
            // Pieces of 1 to 600 bytes: some end inside a word, others span several lines. The
            // minimum keeps the last piece within the log.
            const std::size_t size = std::min<std::size_t>(log.size() - at, 1 + random() % 600);
            const std::string chunk = log.substr(at, size);
            screen.feed(chunk);
            plain.feed(chunk);
            at += size;
            // Compared after each piece, not just at the end, where a later completion could hide
            // a difference. ASSERT stops at the first one, since all that follows would differ
            // too.
            ASSERT_EQ(screen.status, plain.status) << "round " << round << " at " << at;
            ASSERT_EQ(screen.reader.transfers(), plain.transfers) << "round " << round << " at " << at;
            ASSERT_EQ(screen.rows, plain.rows) << "round " << round << " at " << at;
            // Also checks that the reader loses no byte of a line still waiting for its newline.
            ASSERT_EQ(screen.reader.pending(), plain.buffer);
        }
    }
}

// A client printing one line without an end (100 MB here) costs both
// readers of the monitor output no more than a bounded part of it, and the
// lines after its end read as ever.
TEST(OutputReaders, HoldABoundedPartOfALineWithoutEnd)
{
    LiveOutputReader live(kSyncDir);
    ActivityReader activity(kSyncDir);
    // 1600 pieces of 64 KiB make 104,857,600 bytes, all of one line.
    const std::string piece(64 * 1024, 'x');
    // The unfinished line, and once it ends a few copies of its path (the
    // status line's, an open transfer's).
    const std::size_t bound = 4 * ClientLineStream::max_line_bytes;
    // Makes the endless line an upload for the live reader, so that its path would be the part
    // that grows. The activity reader gets the bare run of "x".
    live.read("Uploading new file: ");
    for (int i = 0; i < 1600; ++i) {
        live.read(piece);
        activity.read(piece, 0);
        // Checked on every round, because a buffer that grew and was later let go would pass a
        // single check at the end.
        ASSERT_LE(live.held_bytes(), bound) << i;
        ASSERT_LE(activity.held_bytes(), bound) << i;
    }
    // The leading newline ends the long line; the completion after it must then be read as a line
    // of its own.
    const std::string after = "\nSync with Microsoft OneDrive is complete\n";
    EXPECT_EQ(live.read(after).status_line, "Sync: Sync complete");
    // The end of the long line and the completion give one entry between them.
    EXPECT_EQ(activity.read(after, 0).size(), 1u);
    // Checked once more, as the line has now ended and copies of its path may be held in place of
    // the line.
    EXPECT_LE(live.held_bytes(), bound);
    EXPECT_LE(activity.held_bytes(), bound);
}

}  // namespace

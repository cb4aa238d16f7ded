#include "core/sync_activity.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using sync_activity::TransferMap;
using Rows = std::map<std::string, std::string>;

const std::string kSyncDir = "/home/u/OneDrive";

// What the main window shows, fed piece by piece the way the window applies
// each answer: the status line takes the last text, each row its new state.
struct Screen {
    std::string pending;
    TransferMap transfers;
    std::string status = "Sync: Idle";
    Rows rows;

    void feed(const std::string& chunk)
    {
        const auto outcome = sync_activity::read_output(pending, chunk, kSyncDir, transfers);
        if (outcome.status_line)
            status = *outcome.status_line;
        for (auto& [name, text] : rows)
            if (auto state = outcome.state_for_row(name, text))
                text = *state;
    }
};

struct Case {
    const char* name;
    Rows rows;
    std::vector<std::string> chunks;
    std::string status;
    TransferMap transfers;
    Rows rows_after;
    std::string pending = "";
};

const std::string kDash = " \u2014 ";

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
};

class ReadOutput : public ::testing::TestWithParam<Case> {};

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

INSTANTIATE_TEST_SUITE_P(Pieces, ReadOutput, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadOutput, TransfersOutliveThePieceThatStartedThem)
{
    Screen screen;
    screen.rows = {{"Docs", "Synced"}};
    screen.feed("Uploading: Docs/big.iso ... 10%  |  ETA    00:01:00\n");
    screen.feed("Processing 1 applicable JSON items\n");
    EXPECT_EQ(screen.transfers, (TransferMap{{"Docs", "Uploading"}}));
    EXPECT_EQ(screen.status, "Sync: Processing file list...");
    EXPECT_EQ(screen.rows.at("Docs"), "Uploading");
    screen.feed("Uploading file: Docs/big.iso ... done\n");
    EXPECT_TRUE(screen.transfers.empty());
    EXPECT_EQ(screen.rows.at("Docs"), "Synced");
}

TEST(ReadOutput, LeftoverTextIsReadWithTheNextPiece)
{
    Screen screen;
    screen.rows = {{"Docs", "Synced"}};
    screen.feed("Sync with Microsoft OneDrive is complete\nDownloading file: Do");
    EXPECT_EQ(screen.pending, "Downloading file: Do");
    screen.feed("cs/a.txt ... 50%\r");
    EXPECT_EQ(screen.rows.at("Docs"), "Synced");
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
    EXPECT_EQ(outcome.state_for_row("B", "Pending"), std::nullopt);
    EXPECT_EQ(outcome.state_for_row("A", "Pending"), std::optional<std::string>("Uploading"));
}

// "é" is two bytes (C3 A9), "€" three (E2 82 AC).
struct Shortening {
    std::string path;
    std::string shown;
};

std::string bytes(std::size_t count, char c = 'x') { return std::string(count, c); }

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
    EXPECT_LE(shown.size(), 60u);
    EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortenPath, ::testing::ValuesIn(kShortenings));

TEST(ReadOutput, LongPathsAreShortenedInTheStatusLine)
{
    Screen screen;
    const std::string path = "Music/" + std::string(20, 'a') + "/\u00e9t\u00e9/" + std::string(40, 'b') + ".flac";
    screen.feed("Downloading file: " + path + " ... done\n");
    EXPECT_EQ(screen.status, "Sync: Downloading" + kDash + sync_activity::shorten_path(path));
    EXPECT_EQ(screen.status.substr(screen.status.size() - 60, 3), "...");
}

}  // namespace

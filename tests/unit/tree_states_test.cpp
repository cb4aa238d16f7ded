#include "core/tree_states.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "core/folder_entries.h"
#include "support/test_support.h"

namespace {

using State = TreeStates::State;

// The reports' word is a table the test fills; the live output is fed as
// the client prints it, read as the supervisor reads it.
class TreeStatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_folder("/home/u/OneDrive");
        states.signal_changed().connect([this](const std::vector<std::string>& paths) {
            changes.push_back(std::set<std::string>(paths.begin(), paths.end()));
        });
        states.signal_all_changed().connect([this] { ++resets; });
    }

    void use_folder(const std::string& folder)
    {
        states.set_sync_dir(folder);
        reader = LiveOutputReader(folder);
    }

    // A piece of output, with the failed items of the last complete pass.
    void feed(std::string_view output) { states.take_piece(reader.read(output), failed); }

    LiveOutputReader reader;
    std::set<std::string> failed;
    std::map<std::string, EntryState> reported;
    TreeStates states{[this](const std::string& relative) {
        auto found = reported.find(relative);
        return found == reported.end() ? EntryState::Unknown : found->second;
    }};
    std::vector<std::set<std::string>> changes;
    int resets = 0;
};

struct Wording {
    const char* name;
    const char* uploading;
    const char* uploaded;
    const char* downloading;
    const char* completed;
};

const Wording kWordings[] = {
    {"2.4", "Uploading new file ./Docs/deep/a.txt ... \n", "Uploading new file ./Docs/deep/a.txt ... done.\n",
     "Downloading file ./Photos/2024/b.jpg ... \nDownloading  45% |oooooooooooooooooo                      |\n",
     "Sync with OneDrive is complete\n"},
    {"2.5", "Uploading: Docs/deep/a.txt ... 10%  |  ETA    00:00:09\n", "Uploading new file: Docs/deep/a.txt ... done\n",
     "Downloading: Photos/2024/b.jpg ... 45%  |  ETA    00:00:05\n", "Sync with Microsoft OneDrive is complete\n"},
};

TEST_F(TreeStatesTest, APassAtAnyDepthInBothWordings)
{
    for (const Wording& wording : kWordings) {
        SCOPED_TRACE(wording.name);
        use_folder(std::string("/home/u/") + wording.name);
        use_folder("/home/u/OneDrive");
        changes.clear();
        EXPECT_EQ(states.state_of("Docs/deep/a.txt"), State::Unknown);
        feed(wording.uploading);
        feed(wording.downloading);
        EXPECT_EQ(states.state_of("Docs/deep/a.txt"), State::SyncingUp);
        EXPECT_EQ(states.state_of("Photos/2024/b.jpg"), State::SyncingDown);
        // The folders above a transfer show it; a sibling does not.
        EXPECT_EQ(states.state_of("Docs"), State::Syncing);
        EXPECT_EQ(states.state_of("Docs/deep"), State::Syncing);
        EXPECT_EQ(states.state_of(""), State::Syncing);
        EXPECT_EQ(states.state_of("Docs/other.txt"), State::Unknown);
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.front(), (std::set<std::string>{"Docs", "Docs/deep", "Docs/deep/a.txt"}));

        feed(wording.uploaded);
        EXPECT_EQ(states.state_of("Docs/deep/a.txt"), State::Synced);
        EXPECT_EQ(states.state_of(""), State::Syncing) << "the download still runs";
        // A folder takes the last word of what lies below it, as its row does.
        EXPECT_EQ(states.state_of("Docs/deep"), State::Synced);
        EXPECT_EQ(states.state_of("Docs/other.txt"), State::Unknown) << "no pass completed";

        const int resets_before = resets;
        feed(wording.completed);
        EXPECT_EQ(resets, resets_before + 1);
        for (const char* path : {"Photos/2024/b.jpg", "Photos", "", "Docs/other.txt", "never/named"})
            EXPECT_EQ(states.state_of(path), State::Synced) << path;
    }
}

TEST_F(TreeStatesTest, TheReportsRankBelowLiveTransfersAndAboveTheRest)
{
    reported["Private"] = EntryState::Skipped;
    reported["Private/x"] = EntryState::Skipped;
    reported["bad:name"] = EntryState::NotSynced;
    reported["Asked"] = EntryState::Syncing;
    reported["Waiting"] = EntryState::Pending;
    EXPECT_EQ(states.state_of("Private"), State::Skipped);
    EXPECT_EQ(states.state_of("bad:name"), State::Skipped);
    EXPECT_EQ(states.state_of("Asked"), State::Syncing);
    EXPECT_EQ(states.state_of("Waiting"), State::Pending);
    feed("Sync with Microsoft OneDrive is complete\n");
    // A completed pass leaves skipped entries skipped.
    EXPECT_EQ(states.state_of("Private/x"), State::Skipped);
    EXPECT_EQ(states.state_of("Waiting"), State::Synced);
    // A transfer the client reports now outranks the reports' older word.
    feed("Uploading: Asked ... 5%\n");
    EXPECT_EQ(states.state_of("Asked"), State::SyncingUp);
}

// A failed transfer waits for the next pass until the pass's list names
// it; then it and its folders show the error until a pass without it.
TEST_F(TreeStatesTest, AFailureShowsFromThePassListUntilAPassWithoutIt)
{
    feed("Uploading new file: Docs/a.txt ... failed!\n");
    EXPECT_EQ(states.state_of("Docs/a.txt"), State::Pending);
    EXPECT_EQ(states.state_of("Docs"), State::Pending);
    failed = {"Docs/a.txt"};
    changes.clear();
    feed("Sync with Microsoft OneDrive has completed, however there are items that failed to sync.\n"
         "Sync with Microsoft OneDrive is complete\n");
    EXPECT_EQ(states.state_of("Docs/a.txt"), State::Error);
    EXPECT_EQ(states.state_of("Docs"), State::Error);
    EXPECT_EQ(states.state_of(""), State::Error);
    EXPECT_EQ(states.state_of("Docs/b.txt"), State::Synced);
    // Another upload inside outranks the failure on the folder, not on the item.
    feed("Uploading: Docs/c.txt ... 10%  |  ETA    00:00:09\n");
    EXPECT_EQ(states.state_of("Docs"), State::Syncing);
    EXPECT_EQ(states.state_of("Docs/a.txt"), State::Error);
    failed.clear();
    feed("Sync with Microsoft OneDrive is complete\n");
    EXPECT_EQ(states.state_of("Docs/a.txt"), State::Synced);
    EXPECT_EQ(states.state_of("Docs"), State::Synced);
}

TEST_F(TreeStatesTest, ARunEndingEndsItsTransfersButNotThePass)
{
    feed("Uploading: A/big.iso ... 10%\n");
    const int resets_before = resets;
    states.take_run_change();
    EXPECT_EQ(resets, resets_before + 1);
    EXPECT_EQ(states.state_of("A"), State::Unknown);
    EXPECT_EQ(states.state_of("A/big.iso"), State::Unknown) << "a transfer cut short is not synced";
    feed("Sync with Microsoft OneDrive is complete\n");
    states.take_run_change();
    EXPECT_EQ(states.state_of("A/big.iso"), State::Synced);
}

TEST_F(TreeStatesTest, AnotherSyncFolderForgetsTheLastOne)
{
    feed("Sync with Microsoft OneDrive is complete\nUploading: A/b ... 1%\n");
    ASSERT_EQ(states.held_paths(), 2u);
    use_folder("/data/Other");
    EXPECT_EQ(states.held_paths(), 0u);
    EXPECT_EQ(states.state_of("A/b"), State::Unknown);
    // Paths the client gives in full are read against the new folder.
    feed("Downloading file: /data/Other/x/y ... 3%\n");
    EXPECT_EQ(states.state_of("x/y"), State::SyncingDown);
}

TEST_F(TreeStatesTest, ASyncAskedAnnouncesTheEntryAndItsFolders)
{
    states.take_sync_asked("A/B/c.txt");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (std::set<std::string>{"A", "A/B", "A/B/c.txt"}));
}

// Many paths sharing folders and names: each is found again after the
// table grew, and the memory per path stays small.
TEST_F(TreeStatesTest, ManyPathsAreHeldCompactly)
{
    std::string output;
    for (int folder = 0; folder < 200; ++folder)
        for (int file = 0; file < 100; ++file)
            output += "Uploading: d" + std::to_string(folder) + "/sub/f" + std::to_string(file) + ".txt ... 1%\n";
    feed(output);
    EXPECT_EQ(states.held_paths(), 200u * 102u);
    EXPECT_EQ(states.state_of("d199/sub/f99.txt"), State::SyncingUp);
    EXPECT_EQ(states.state_of("d0/sub"), State::Syncing);
    EXPECT_EQ(states.state_of("d0/sub/f100.txt"), State::Unknown);
    EXPECT_LT(states.held_bytes() / states.held_paths(), 64u);
}

// ---- the emblem and the window, from the same client output

// What the user tells apart: the window's row and the file manager's emblem
// say one of these. A transfer reads as syncing whoever's it is (the emblem
// is the same for up, down and a folder's).
std::string word_of(EntryState shown)
{
    switch (shown) {
    case EntryState::Uploading:
    case EntryState::Downloading:
    case EntryState::Syncing:
        return "syncing";
    case EntryState::Synced:
    case EntryState::OnlineOnly:
        return "synced";
    case EntryState::Skipped:
    case EntryState::NotSynced:
        return "skipped";
    case EntryState::Pending:
        return "pending";
    case EntryState::Failed:
        return "error";
    case EntryState::Unknown:
        break;
    }
    return "unknown";
}

std::string word_of(TreeStates::State state)
{
    const std::string name = tree_state_name(state);
    return name.rfind("syncing", 0) == 0 ? "syncing" : name;
}

// One wording's lines for what the comparison cases print.
struct Lines {
    const char* series;
    const char* uploading;
    const char* uploaded;
    const char* downloading;
    const char* failed;
    const char* completed;
    const char* empty_pass;
};

const Lines kSeries[] = {
    {"2.4", "Uploading new file ./Docs/Reports/q1.odt ... \n", "Uploading new file ./Docs/Reports/q1.odt ... done.\n",
     "Downloading file ./Photos/b.jpg ... \n", "Uploading new file ./Docs/locked.xlsx ... failed!\n",
     "Sync with OneDrive is complete\n", "Number of items from OneDrive to process: 0\n"},
    {"2.5", "Uploading: Docs/Reports/q1.odt ... 45%  |  ETA    00:00:05\n",
     "Uploading new file: Docs/Reports/q1.odt ... done\n", "Downloading: Photos/b.jpg ... 45%  |  ETA    00:00:05\n",
     "Uploading new file: Docs/locked.xlsx ... failed!\n", "Sync with Microsoft OneDrive is complete\n",
     "Number of items to download from Microsoft OneDrive: 0\n"},
};

// A step of a case: the lines to print (by their name in Lines), or the
// failed items a pass closed with.
struct Step {
    const char* Lines::*line;
    std::set<std::string> failed;
};

struct Comparison {
    const char* what;
    std::vector<Step> steps;
};

// The same output and failed items go to a window's listing of the sync
// folder (and of Docs) and to the emblems' states: every entry says the same
// in both, after every step, in both series' wording.
TEST(TreeStatesAndTheWindow, SayTheSameOfEveryEntry)
{
    const Comparison cases[] = {
        {"an upload deep down", {{&Lines::uploading, {}}}},
        {"an upload done, the pass not yet", {{&Lines::uploading, {}}, {&Lines::uploaded, {}}}},
        {"an upload and a download at once", {{&Lines::uploading, {}}, {&Lines::downloading, {}}}},
        {"a pass completed", {{&Lines::uploading, {}}, {&Lines::downloading, {}}, {&Lines::completed, {}}}},
        {"a transfer failed, not listed yet", {{&Lines::failed, {}}}},
        {"a failed item listed by its pass", {{&Lines::failed, {}}, {&Lines::completed, {"Docs/locked.xlsx"}}}},
        {"a failure and an upload beside it",
         {{&Lines::failed, {}}, {&Lines::completed, {"Docs/locked.xlsx"}}, {&Lines::uploading, {"Docs/locked.xlsx"}}}},
        {"a failure gone with the next pass",
         {{&Lines::failed, {}}, {&Lines::completed, {"Docs/locked.xlsx"}}, {&Lines::completed, {}}}},
        {"an empty pass announced by its count", {{&Lines::downloading, {}}, {&Lines::empty_pass, {}}}},
    };
    const std::vector<std::string> top = {"Docs", "Photos", "Private", "photo.jpg", "bad:name"};
    const std::vector<std::string> in_docs = {"Reports", "locked.xlsx", "notes.txt"};
    for (const Lines& series : kSeries) {
        for (const Comparison& c : cases) {
            SCOPED_TRACE(std::string(series.series) + ": " + c.what);
            test_support::TempDir dir;
            const std::string folder = dir / "OneDrive";
            for (const char* entry : {"/Docs/Reports", "/Photos", "/Private"})
                test_support::make_directories(folder + entry);
            for (const char* file : {"/photo.jpg", "/bad:name", "/Docs/locked.xlsx", "/Docs/notes.txt",
                                     "/Docs/Reports/q1.odt", "/Photos/b.jpg"})
                test_support::write_file(folder + file, "");
            // The reports: sync runs, nothing said yet; an exclusion and a
            // name OneDrive cannot hold.
            const std::map<std::string, EntryState> reports = {
                {"Private", EntryState::Skipped}, {"bad:name", EntryState::NotSynced}};
            auto reported = [&reports](const std::string& relative) {
                const auto found = reports.find(relative);
                return found == reports.end() ? EntryState::Pending : found->second;
            };
            auto list = [&](const std::string& relative_dir) {
                FolderEntries::Sources sources;
                sources.reported = reported;
                sources.sync_asked = [](const std::string&) { return false; };
                sources.load_under_way = [] { return 1u; };
                auto entries = std::make_unique<FolderEntries>(folder, relative_dir, std::move(sources));
                EXPECT_TRUE(entries->read(1000));
                return entries;
            };
            auto root = list("");
            auto docs = list("Docs");
            TreeStates states(reported);
            states.set_sync_dir(folder);
            LiveOutputReader reader(folder);
            for (const Step& step : c.steps) {
                const auto outcome = reader.read(series.*step.line);
                for (FolderEntries* entries : {root.get(), docs.get()}) {
                    entries->take_piece(outcome);
                    entries->take_failed_items(step.failed);
                }
                states.take_piece(outcome, step.failed);
                for (const auto& name : top)
                    EXPECT_EQ(word_of(states.state_of(name)), word_of(root->state_of(name))) << name;
                for (const auto& name : in_docs)
                    EXPECT_EQ(word_of(states.state_of("Docs/" + name)), word_of(docs->state_of(name))) << name;
            }
        }
    }
}

}  // namespace

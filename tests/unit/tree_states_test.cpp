#include "core/tree_states.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using State = TreeStates::State;

// The reports' word is a table the test fills; the live output is fed as
// the client prints it.
class TreeStatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        states.set_sync_dir("/home/u/OneDrive");
        states.signal_changed().connect([this](const std::vector<std::string>& paths) {
            changes.push_back(std::set<std::string>(paths.begin(), paths.end()));
        });
        states.signal_all_changed().connect([this] { ++resets; });
    }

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
        states.set_sync_dir(std::string("/home/u/") + wording.name);
        states.set_sync_dir("/home/u/OneDrive");
        changes.clear();
        EXPECT_EQ(states.state_of("Docs/deep/a.txt"), State::Unknown);
        states.take_output(wording.uploading);
        states.take_output(wording.downloading);
        EXPECT_EQ(states.state_of("Docs/deep/a.txt"), State::SyncingUp);
        EXPECT_EQ(states.state_of("Photos/2024/b.jpg"), State::SyncingDown);
        // The folders above a transfer show it; a sibling does not.
        EXPECT_EQ(states.state_of("Docs"), State::Syncing);
        EXPECT_EQ(states.state_of("Docs/deep"), State::Syncing);
        EXPECT_EQ(states.state_of(""), State::Syncing);
        EXPECT_EQ(states.state_of("Docs/other.txt"), State::Unknown);
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.front(), (std::set<std::string>{"Docs", "Docs/deep", "Docs/deep/a.txt"}));

        states.take_output(wording.uploaded);
        EXPECT_EQ(states.state_of("Docs/deep/a.txt"), State::Synced);
        EXPECT_EQ(states.state_of(""), State::Syncing) << "the download still runs";
        EXPECT_EQ(states.state_of("Docs/deep"), State::Unknown) << "nothing below it runs, no pass completed";

        const int resets_before = resets;
        states.take_output(wording.completed);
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
    states.take_output("Sync with Microsoft OneDrive is complete\n");
    // A completed pass leaves skipped entries skipped.
    EXPECT_EQ(states.state_of("Private/x"), State::Skipped);
    EXPECT_EQ(states.state_of("Waiting"), State::Synced);
    // A transfer the client reports now outranks the reports' older word.
    states.take_output("Uploading: Asked ... 5%\n");
    EXPECT_EQ(states.state_of("Asked"), State::SyncingUp);
}

TEST_F(TreeStatesTest, AFailureStaysUntilTheItemSyncsAndMarksItsFolders)
{
    states.take_output("Uploading new file: Docs/a.txt ... failed!\n");
    EXPECT_EQ(states.state_of("Docs/a.txt"), State::Error);
    EXPECT_EQ(states.state_of("Docs"), State::Error);
    states.take_output("Sync with Microsoft OneDrive has completed, however there are items that failed to sync.\n"
                       "Sync with Microsoft OneDrive is complete\n");
    EXPECT_EQ(states.state_of("Docs/a.txt"), State::Error);
    states.take_output("Uploading new file: Docs/a.txt ... done\n");
    EXPECT_EQ(states.state_of("Docs/a.txt"), State::Synced);
    EXPECT_EQ(states.state_of("Docs"), State::Synced);
}

TEST_F(TreeStatesTest, DeletionsAndMovesForgetTheOldPath)
{
    states.take_output("Downloading: Old/a.txt ... 10%\n");
    states.take_output("Deleting local file: Old/a.txt\n");
    EXPECT_EQ(states.state_of("Old/a.txt"), State::Unknown);
    EXPECT_EQ(states.state_of("Old"), State::Unknown);
    states.take_output("Uploading: From/b.txt ... 10%\n");
    states.take_output("Moving From/b.txt to To/b.txt\n");
    EXPECT_EQ(states.state_of("To/b.txt"), State::Synced);
}

TEST_F(TreeStatesTest, ARunEndingEndsItsTransfersButNotThePass)
{
    states.take_output("Uploading: A/big.iso ... 10%\n");
    const int resets_before = resets;
    states.take_run_change();
    EXPECT_EQ(resets, resets_before + 1);
    EXPECT_EQ(states.state_of("A"), State::Unknown);
    // The unfinished line of the ended run joins nothing of the next one.
    states.take_output("Uploading: A/c ... 1");
    states.take_run_change();
    states.take_output("0%\n");
    EXPECT_EQ(states.state_of("A/c"), State::Unknown);
}

TEST_F(TreeStatesTest, AnotherSyncFolderForgetsTheLastOne)
{
    states.take_output("Sync with Microsoft OneDrive is complete\nUploading: A/b ... 1%\n");
    ASSERT_EQ(states.held_paths(), 2u);
    states.set_sync_dir("/data/Other");
    EXPECT_EQ(states.held_paths(), 0u);
    EXPECT_EQ(states.state_of("A/b"), State::Unknown);
    // Paths the client gives in full are read against the new folder.
    states.take_output("Downloading file: /data/Other/x/y ... 3%\n");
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
    states.take_output(output);
    EXPECT_EQ(states.held_paths(), 200u * 102u);
    EXPECT_EQ(states.state_of("d199/sub/f99.txt"), State::SyncingUp);
    EXPECT_EQ(states.state_of("d0/sub"), State::Syncing);
    EXPECT_EQ(states.state_of("d0/sub/f100.txt"), State::Unknown);
    EXPECT_LT(states.held_bytes() / states.held_paths(), 64u);
}

}  // namespace

// The model's folders listed at any depth, fed as the monitor feeds them:
// the client's own lines of a pass over files three levels down, in both
// series' wording, and the failed items its summary names, reach the rows
// of every folder on their way; and the exclusion rules of the client's
// report decide which entries deep down are left out.
#include "core/sync_model.h"

#include <gtest/gtest.h>

#include "support/failed_items_lines.h"
#include "support/standin_client.h"
#include "support/test_support.h"

using test_support::run_main_loop_until;

namespace {

// States are compared as their message ids, so a failed expectation prints readable words on both
// sides.
std::string text(EntryState state) { return entry_state_message_id(state); }

class FoldersAtDepth : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home / "OneDrive";
        for (const char* dir : {"Documents/Projects/2026", "Documents/Old/2019", "Projects"})
            test_support::make_directories(folder + "/" + dir);
        for (const char* file : {"Documents/Projects/2026/a.txt", "Documents/Projects/2026/b.txt",
                                 "Projects/note0.txt", "Projects/note1.txt", "Projects/note2.txt"})
            test_support::write_file(folder + "/" + file, "x\n");
        test_support::make_directories(home / ".config/onedrive");
        // The reported skip_dir holds two rules split by a bar: Private, which matches nothing in
        // this tree, and /Documents/Old, which is anchored at the sync folder.
        client.scenario_file(R"({"runs": [
            {"when": ["--version"], "steps": [{"print": "onedrive v2.5.4\n"}]},
            {"when": ["--display-config"], "steps": [{"print":
              "Config option 'skip_dir'                     = Private|/Documents/Old\n"}]}
          ], "default": {"steps": [{"exit": 0}]}})");
        test_support::make_directories(home / ".config/nimbrel");
        // Written before the model is constructed, which is given the client's path but not the
        // folder.
        test_support::write_file(home / ".config/nimbrel/config", "sync_dir=" + folder + "\n");
        model = std::make_unique<SyncModel>(client.directory() + "/onedrive-cli");
        // The empty name is the sync folder itself. Documents/Projects is left out, so the last
        // test can open it for the first time after a pass.
        for (const char* dir : {"", "Documents", "Documents/Projects/2026", "Projects", "Documents/Old"}) {
            listed[dir] = model->list_folder(dir);
            EXPECT_TRUE(listed[dir]->read(100));
        }
        // The exclusion rules come from the client's report, which arrives through the main loop;
        // the tests on skipped rows need it loaded.
        ASSERT_TRUE(run_main_loop_until([this] { return model->statuses().loaded(); }, 10000));
    }

    void TearDown() override
    {
        // The listings came from the model, so they are released before it.
        listed.clear();
        client.kill_all();
        model.reset();
    }

    // dir must be one of the folders SetUp listed: for any other name the map would create a null
    // entry, and this would dereference it.
    std::string shown(const std::string& dir, const std::string& name) { return text(listed[dir]->state_of(name)); }

    test_support::TempHome home;
    test_support::StandinClient client;
    std::string folder;
    std::unique_ptr<SyncModel> model;
    // Keyed by the path relative to the sync folder, with the empty string for the folder itself.
    std::map<std::string, std::unique_ptr<FolderEntries>> listed;
};

// Both wordings run on the same model, so the second case starts from rows the first left synced,
// and a new transfer has to replace that state.
TEST_F(FoldersAtDepth, APassThreeLevelsDownInBothWordings)
{
    struct Case {
        const char* series;
        const char* under_way;
        const char* done;
    };
    const Case cases[] = {
        {"2.5", "Uploading: Documents/Projects/2026/a.txt ... 10%  |  ETA    00:00:05\n",
         "Uploading new file: Documents/Projects/2026/a.txt ... done\nSync with Microsoft OneDrive is complete\n"},
        {"2.4", "Uploading new file ./Documents/Projects/2026/a.txt ... \n",
         "Uploading new file ./Documents/Projects/2026/a.txt ... done.\nSync with OneDrive is complete\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.series);
        model->supervisor().read_output_for(c.under_way);
        EXPECT_EQ(shown("Documents/Projects/2026", "a.txt"), text(EntryState::Uploading));
        // The line names a.txt alone; the folders above it take the state on, each in the listing
        // of its own parent.
        EXPECT_EQ(shown("Documents", "Projects"), text(EntryState::Uploading));
        EXPECT_EQ(shown("", "Documents"), text(EntryState::Uploading));
        // b.txt sits beside the uploading file but is not named, so its row must read the same as
        // that of a file in an unrelated folder.
        EXPECT_EQ(shown("Documents/Projects/2026", "b.txt"), shown("Projects", "note0.txt"));
        model->supervisor().read_output_for(c.done);
        EXPECT_EQ(shown("Documents/Projects/2026", "a.txt"), text(EntryState::Synced));
        EXPECT_EQ(shown("", "Documents"), text(EntryState::Synced));
    }
}

TEST_F(FoldersAtDepth, TheFailedItemsOfAPassShowInTheirRowsAndAbove)
{
    // The fed pass fails the three notes, and Projects takes the failure from them. Documents
    // holds none of them and must not show it.
    model->supervisor().read_output_for(failed_items_lines::failed_pass_25);
    for (const char* name : {"note0.txt", "note1.txt", "note2.txt"})
        EXPECT_EQ(shown("Projects", name), text(EntryState::Failed)) << name;
    EXPECT_EQ(shown("", "Projects"), text(EntryState::Failed));
    EXPECT_NE(shown("", "Documents"), text(EntryState::Failed));
    // A later pass that syncs them ends it.
    model->supervisor().read_output_for("Sync with Microsoft OneDrive is complete\n");
    EXPECT_EQ(shown("Projects", "note0.txt"), text(EntryState::Synced));
    EXPECT_EQ(shown("", "Projects"), text(EntryState::Synced));
}

TEST_F(FoldersAtDepth, AFolderExcludedDeepDownAndWhatIsBelowIt)
{
    // Old matches the rule itself, while 2019 is skipped for lying below it. Documents holds an
    // excluded folder but is not excluded for that.
    EXPECT_EQ(shown("Documents", "Old"), text(EntryState::Skipped));
    EXPECT_EQ(shown("Documents/Old", "2019"), text(EntryState::Skipped));
    EXPECT_NE(shown("Documents", "Projects"), text(EntryState::Skipped));
    EXPECT_NE(shown("", "Documents"), text(EntryState::Skipped));
    // The verdict carries the one rule that matched, not the whole value "Private|/Documents/Old".
    const ExclusionVerdict own = listed["Documents"]->exclusion_of("Old");
    EXPECT_EQ(own.rule, "/Documents/Old");
    EXPECT_FALSE(own.by_parent);
    // For an entry skipped through its parent, excluded_path names the folder the rule hit:
    // Documents/Old for Documents/Old/2019.
    const ExclusionVerdict below = listed["Documents/Old"]->exclusion_of("2019");
    EXPECT_TRUE(below.by_parent);
    EXPECT_EQ(below.excluded_path, "Documents/Old");
    // A completed pass leaves what is left out alone.
    model->supervisor().read_output_for("Sync with Microsoft OneDrive is complete\n");
    EXPECT_EQ(shown("Documents", "Old"), text(EntryState::Skipped));
    EXPECT_EQ(shown("Documents/Old", "2019"), text(EntryState::Skipped));
}

// A folder the user opens after a pass shows what the pass left, as the
// folders listed during it do, at every depth; a later report speaks again.
TEST_F(FoldersAtDepth, AFolderOpenedAfterAPassShowsWhatThePassLeft)
{
    model->supervisor().read_output_for("Sync with Microsoft OneDrive is complete\n");
    // Makes sure the pass was taken in; otherwise the rows opened below would have nothing to
    // show.
    ASSERT_EQ(shown("", "Documents"), text(EntryState::Synced));
    struct Case {
        const char* dir;
        const char* name;
        EntryState state;
    };
    // The first folder was not listed during the pass, the second was, and the third lies two
    // levels below the sync folder's Documents/Old parent, where the exclusion still outranks the
    // completed pass.
    const Case cases[] = {
        {"Documents/Projects", "2026", EntryState::Synced},
        {"Documents/Projects/2026", "a.txt", EntryState::Synced},
        {"Documents/Old/2019", "x.txt", EntryState::Skipped},
    };
    // The file appears after the pass, so its skipped state has to come from the rules and not
    // from anything recorded for it.
    test_support::write_file(folder + "/Documents/Old/2019/x.txt", "x\n");
    std::map<std::string, std::unique_ptr<FolderEntries>> later;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        auto& entries = later[c.dir];
        entries = model->list_folder(c.dir);
        ASSERT_TRUE(entries->read(100));
        EXPECT_EQ(text(entries->state_of(c.name)), text(c.state));
    }
    // A transfer begun since the pass is newer news than the pass.
    model->supervisor().read_output_for("Uploading: Documents/Projects/2026/b.txt ... 10%  |  ETA    00:00:05\n");
    // Opened after the upload line, this listing has to combine both sources: b.txt shows the
    // newer transfer, a.txt still shows what the pass left.
    auto during_transfer = model->list_folder("Documents/Projects/2026");
    ASSERT_TRUE(during_transfer->read(100));
    EXPECT_EQ(text(during_transfer->state_of("b.txt")), text(EntryState::Uploading));
    EXPECT_EQ(text(during_transfer->state_of("a.txt")), text(EntryState::Synced));
    // A report asked after the pass knows more than the pass.
    model->statuses().refresh();
    ASSERT_TRUE(run_main_loop_until([this] { return model->statuses().loaded(); }, 10000));
    auto after_report = model->list_folder("Documents/Projects");
    ASSERT_TRUE(after_report->read(100));
    // The row opened now must agree with the one in the Documents listing, which has been open
    // since SetUp.
    EXPECT_EQ(text(after_report->state_of("2026")), shown("Documents", "Projects"));
    // Synced here would mean the pass was still applied over the newer report.
    EXPECT_NE(text(after_report->state_of("2026")), text(EntryState::Synced));
}

}  // namespace

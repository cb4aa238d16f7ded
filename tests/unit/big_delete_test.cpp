/*
 * Checks how a run that the client ended because too much would be deleted is recognised and
 * followed up. Sample output of the 2.4 and 2.5 series goes through big_delete::read(), which
 * draws out the count and the folder, and through the checks that combine the text with the exit
 * code. sync_command::judge() must then give such a run an end of its own, and force_arguments()
 * must build the one command that lets the deletion through.
 */
#include "core/big_delete.h"

#include "core/sync_command.h"
#include "support/big_delete_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using big_delete_lines::stop_24;
using big_delete_lines::stop_25;

struct StopCase {
    const char* name;
    std::string output;
    bool detected;
    // -1 when the output gives no number that can be read, which is apart from detected: a stop
    // without a count is still a stop.
    long items;
    // Relative to the sync folder, and empty when no deletion can be tied to the stop.
    std::string path;
};

class BigDeleteStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(BigDeleteStop, IsRead)
{
    const StopCase& c = GetParam();
    // The folder is needed to shorten whole paths: "/home/ada/OneDrive/Photos/2019" must come out
    // as "Photos/2019".
    const big_delete::Stop stop = big_delete::read(c.output, "/home/ada/OneDrive");
    EXPECT_EQ(stop.detected, c.detected);
    EXPECT_EQ(stop.items, c.items);
    EXPECT_EQ(stop.path, c.path);
}

// Adding find("ERROR") to a sample skips the lines before its first error, so that a case can put
// its own lines there; the samples must therefore contain that word. What stands between the
// deletion and the error decides the path: an upload line cuts the link and leaves it empty, while
// the "Number of items to delete" line keeps it and supplies the 1500. BadCount shows that an
// unreadable number gives -1 but does not undo the detection.
INSTANTIATE_TEST_SUITE_P(
    BothSeries, BigDeleteStop,
    ::testing::Values(
        StopCase{"Newer", stop_25, true, 4, "Projects"},
        StopCase{"Older", stop_24, true, -1, "Projects"},
        // 2.4 names paths from its walk of the folder with "./".
        StopCase{"OlderDotSlashPath",
                 std::string("Deleting item from OneDrive: ./Projects/Old\n") +
                     (stop_24 + std::string(stop_24).find("ERROR")),
                 true, -1, "Projects/Old"},
        // 2.4's verbose debug line gives the count before the error.
        StopCase{"OlderWithDebugCount",
                 std::string("Deleting item from OneDrive: Projects\nNumber of items to delete: 1500\n") +
                     (stop_24 + std::string(stop_24).find("ERROR")),
                 true, 1500, "Projects"},
        // A deletion named earlier, with other work since, is not the one refused.
        StopCase{"DeletionNamedLongBefore",
                 std::string("Deleting item from Microsoft OneDrive: Small\n"
                             "Uploading new file: a.txt ... done\n") +
                     (stop_25 + std::string(stop_25).find("ERROR")),
                 true, 4, ""},
        StopCase{"WholePathMadeRelative",
                 "Deleting item from Microsoft OneDrive: /home/ada/OneDrive/Photos/2019\n"
                 "ERROR: An attempt to remove a large volume of data from OneDrive has been detected. Exiting "
                 "client to preserve your data on Microsoft OneDrive\n"
                 "ERROR: The total number of items being deleted is: 12000\n",
                 true, 12000, "Photos/2019"},
        // Lines that are not the stop.
        StopCase{"ForceHelpText", "  --force\n      Force the deletion of data when a 'big delete' is detected\n", false,
                 -1, ""},
        StopCase{"ConfigDisplay", "Config option 'classify_as_big_delete'       = 1000\n", false, -1, ""},
        StopCase{"OrdinaryDeletion", "Deleting item from Microsoft OneDrive: Projects\nSync with Microsoft OneDrive is complete\n",
                 false, -1, ""},
        StopCase{"BadCount",
                 "ERROR: An attempt to remove a large volume of data from OneDrive has been detected.\n"
                 "ERROR: The total number of items being deleted is: lots\n",
                 true, -1, ""}),
    [](const auto& info) { return info.param.name; });

TEST(BigDelete, EndsARunOnlyWithANonZeroExit)
{
    // The line alone, as the live output brings it, in both wordings.
    EXPECT_TRUE(big_delete::is_big_delete_line(std::string(stop_25).substr(std::string(stop_25).find("ERROR"))));
    EXPECT_TRUE(big_delete::is_big_delete_line(std::string(stop_24).substr(std::string(stop_24).find("ERROR"))));
    EXPECT_FALSE(big_delete::is_big_delete_line("Deleting item from Microsoft OneDrive: Projects"));
    // Both conditions are needed. The pairs below each lack one: the full text with exit code 0,
    // and a failed run that prints only the advice about --force.
    EXPECT_TRUE(big_delete::ended_with_big_delete(1, stop_25));    // 2.5.4, seen
    EXPECT_TRUE(big_delete::ended_with_big_delete(255, stop_24));  // 2.4.23, seen
    EXPECT_FALSE(big_delete::ended_with_big_delete(0, stop_25));
    EXPECT_FALSE(big_delete::ended_with_big_delete(1, "ERROR: To delete a large volume of data use --force\n"));
}

TEST(BigDelete, IsItsOwnEndAndItsResyncAdviceStartsNoRunByItself)
{
    using sync_command::SyncEnd;
    // The first flag says that the run was stopped, the second that it was a resync; the exit code
    // and the output follow.
    EXPECT_EQ(sync_command::judge(false, false, 1, stop_25), SyncEnd::BigDelete);
    EXPECT_EQ(sync_command::judge(false, false, 255, stop_24), SyncEnd::BigDelete);
    // Also when a resync run (or a stopped run) printed it.
    EXPECT_EQ(sync_command::judge(false, true, 1, stop_25), SyncEnd::BigDelete);
    // A requested stop outranks the text, so the same output that means BigDelete above is only
    // Stopped here.
    EXPECT_EQ(sync_command::judge(true, false, 1, stop_25), SyncEnd::Stopped);
    // The advice alone, or a run that went on to exit 0, is no stop.
    EXPECT_EQ(sync_command::judge(false, false, 1, "ERROR: To delete a large volume of data use --force\n"),
              SyncEnd::Failed);
    EXPECT_EQ(sync_command::judge(false, false, 0, stop_25), SyncEnd::Clean);
}

TEST(BigDelete, ForceRunIsOneSyncOfTheFolderInEachSeries)
{
    // The real 2.5.4 deleted the folder online with exactly these arguments
    // (and refused without --force).
    const std::vector<std::string> newer{"--sync", "--force", "--syncdir", "/home/ada/My OneDrive"};
    // The path with its space stays a single element, without quotes, since the arguments are a
    // list and not a command line.
    EXPECT_EQ(big_delete::force_arguments(std::vector<int>{2, 5, 4}, "/home/ada/My OneDrive"), newer);
    // With no known version the newer spelling is used; the older series differs only in its first
    // word, --synchronize in place of --sync.
    EXPECT_EQ(big_delete::force_arguments(std::nullopt, "/home/ada/My OneDrive"), newer);
    const std::vector<std::string> older{"--synchronize", "--force", "--syncdir", "/home/ada/My OneDrive"};
    EXPECT_EQ(big_delete::force_arguments(std::vector<int>{2, 4, 23}, "/home/ada/My OneDrive"), older);
    // Goes through every word, so the option is caught wherever it might stand in the list.
    for (const auto& word : big_delete::force_arguments(std::vector<int>{2, 5, 11}, "/x"))
        EXPECT_NE(word, Client::monitor_option) << "a forced monitor would let every later deletion through";
}

}  // namespace

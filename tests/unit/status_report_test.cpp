/*
 * Checks how the sync client's text output becomes states and folder names, and how these are
 * combined into the one state shown for an entry. The two parsers are run over tables of sample
 * output, with real reports among them. lookup_entry_status() is then tried on a fixed set of
 * transfers and cached states, in cases chosen so that two rules compete and the order between
 * them shows. Two small path helpers close the file.
 */
#include "core/status_report.h"

#include <gtest/gtest.h>

using namespace status_report;

namespace {

// One sample of status output with the entries it should give, in order; what is the label printed
// when the case fails.
struct ReportCase {
    const char* what;
    std::string output;
    std::vector<PathStatus> expected;
};

class SyncStatusReport : public ::testing::TestWithParam<ReportCase> {};

// A line counts if it has a colon with a path before it and a known phrase somewhere after it.
// "a/b: c: synced" therefore gives the path "a/b", with "synced" found in the remainder.
TEST_P(SyncStatusReport, Parses)
{
    EXPECT_EQ(parse_sync_status_report(GetParam().output), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SyncStatusReport,
    ::testing::Values(
        ReportCase{"blanks around the path are trimmed", "  Photos  : synced\n", {{"Photos", EntryState::Synced}}},
        ReportCase{"precedence, not position", "Docs: uploading, sync pending\n", {{"Docs", EntryState::Pending}}},
        ReportCase{"every phrase",
                   "a: sync pending\nb: uploading\nc: downloading\nd: synced\ne: online-only\nf: remote\n",
                   {{"a", EntryState::Pending}, {"b", EntryState::Uploading}, {"c", EntryState::Downloading}, {"d", EntryState::Synced},
                    {"e", EntryState::OnlineOnly}, {"f", EntryState::OnlineOnly}}},
        ReportCase{"a line naming Status is skipped", "Status: Photos: synced\nA: synced\n", {{"A", EntryState::Synced}}},
        ReportCase{"phrases are case-sensitive", "Photos: Synced\n", {}},
        ReportCase{"a phrase without a colon adds nothing", "Photos synced\n", {}},
        ReportCase{"the path ends at the first colon", "a/b: c: synced\n", {{"a/b", EntryState::Synced}}},
        ReportCase{"an empty path adds nothing", " \t: synced\n", {}},
        ReportCase{"tabs are trimmed, a carriage return stays in the state part", "\tX\t: synced\r\n",
                   {{"X", EntryState::Synced}}},
        ReportCase{"later lines come after earlier ones", "a: synced\na: uploading", {{"a", EntryState::Synced}, {"a", EntryState::Uploading}}},
        ReportCase{"the real 2.5 summary", "There are no pending changes from Microsoft OneDrive; your local "
                                           "directory matches the data online.\n", {}},
        ReportCase{"the real 2.4 summary", "No pending remote changes - in sync\n", {}},
        ReportCase{"empty output", "", {}}));

// One sample of configuration text with the skipped folder names it should give, in order.
struct ConfigCase {
    const char* what;
    std::string output;
    std::vector<std::string> expected;
};

class ConfigReport : public ::testing::TestWithParam<ConfigCase> {};

// The same parser takes the client's printed report, with the option name in single quotes, and
// the form of the configuration file, where the value may be quoted.
TEST_P(ConfigReport, FindsSkippedDirectories)
{
    EXPECT_EQ(parse_skipped_directories(GetParam().output), GetParam().expected) << GetParam().what;
}

// Lines that follow skip_dir in a real report. One option's name merely begins with skip_dir and
// another has a list with bars of its own, so a loose match would add false folders.
const std::string kRealReportTail =
    "Config option 'skip_dir_strict_match'        = false\n"
    "Config option 'skip_file'                    = ~*|.~*|*.tmp\n"
    "Config option 'skip_dotfiles'                = false\n";

// Bars separate patterns in both forms. A comma separates only in the file's form, between pieces
// such as "Private", Archive; in the printed report it is part of the name. Escapes are undone
// last: Photos\x20\[2019\] has \x20 for a blank and \[ for a bracket, which gives "Photos [2019]".
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigReport,
    ::testing::Values(
        ConfigCase{"the real report, two patterns",
                   "Config option 'sync_dir'                     = /home/u/OneDrive\n"
                   "Config option 'skip_dir'                     = Private|Archive\n" + kRealReportTail,
                   {"Private", "Archive"}},
        ConfigCase{"the real report, one pattern with blanks and a comma",
                   "Config option 'skip_dir'                     = My Files, old\n" + kRealReportTail,
                   {"My Files, old"}},
        ConfigCase{"the real report, nothing skipped",
                   "Config option 'skip_dir'                     = \n" + kRealReportTail, {}},
        ConfigCase{"a longer option name is another option",
                   "Config option 'skip_dir_strict_match'        = false\n", {}},
        ConfigCase{"a quoted list, one piece bare", "skip_dir = \"Private\", Archive\n", {"Private", "Archive"}},
        ConfigCase{"the configuration file's own form", "skip_dir = \"Private|Archive\"\n", {"Private", "Archive"}},
        ConfigCase{"a quoted value keeps its blanks", "skip_dir = \" a b \"\n", {" a b "}},
        ConfigCase{"commented out", "# skip_dir = \"Private\"\n", {}},
        ConfigCase{"a # after the name does not comment it out", "skip_dir = \"a#b\"\n", {"a#b"}},
        ConfigCase{"no equals sign", "skip_dir Private\n", {}},
        // What the real client prints for the line `skip_dir = "Private", "Archive"`:
        // one pattern that matches neither folder, so neither may show as skipped.
        ConfigCase{"a bogus merged pattern stands for no folder",
                   "Config option 'skip_dir'                     = Private\", \"Archive\n",
                   {"Private\", \"Archive"}},
        ConfigCase{"carriage returns are not part of a name", "Config option 'skip_dir' = A|B\r\n", {"A", "B"}},
        // The patterns Nimbrel writes for names holding the client's
        // expression characters stand for those folders.
        ConfigCase{"escaped patterns stand for their folders",
                   "Config option 'skip_dir'                     = Photos\\x20\\[2019\\]|a\\{2\\}|x\\^y\\$|Old One\n",
                   {"Photos [2019]", "a{2}", "x^y$", "Old One"}}));

// The order the cases prove: an impossible name, a live transfer, the loaded report including
// skipped parents, absence from the disk, and finally whether a sync is running.
TEST(LookupEntryStatus, RulesInOrder)
{
    std::map<std::string, EntryState> live{{"Docs", EntryState::Uploading}};
    // Docs is in both maps with different states, so the result tells which map was asked first.
    std::map<std::string, EntryState> cache{
        {"Docs", EntryState::Skipped}, {"Photos", EntryState::Synced}, {"Private", EntryState::Skipped}, {"Mixed", EntryState::Pending}};
    struct Case {
        const char* name;
        bool loaded;
        bool exists;
        bool running;
        EntryState expected;
    };
    // "Gone" is OnlineOnly even while a sync runs, so the disk is checked before the running flag.
    // "Here" is in neither map: Pending during a sync, Unknown otherwise. "Caf\xe9" is not valid
    // UTF-8, and one such part spoils the whole path, while the properly encoded name with
    // brackets is an ordinary one.
    const Case cases[] = {
        {"Docs", true, true, false, EntryState::Uploading},         // live state beats the skip list
        {"Photos", true, true, true, EntryState::Synced},           // the report
        {"Photos", false, true, true, EntryState::Pending},         // report not loaded yet
        {"Private/a/b", true, true, false, EntryState::Skipped},    // below a skipped folder
        {"Mixed/a", true, true, false, EntryState::Unknown},        // only "Skipped" is inherited
        {"Gone", true, false, true, EntryState::OnlineOnly},       // not on disk
        {"Gone", false, false, false, EntryState::OnlineOnly},
        {"Here", true, true, true, EntryState::Pending},
        {"Here", true, true, false, EntryState::Unknown},
        // A name OneDrive cannot hold never syncs, whatever else is known.
        {"Caf\xe9", true, true, true, EntryState::NotSynced},
        {"Docs/Caf\xe9", true, true, false, EntryState::NotSynced},
        {"a|b", false, false, false, EntryState::NotSynced},
        {"Caf\xc3\xa9 [1]", true, true, false, EntryState::Unknown},
    };
    for (const auto& c : cases) {
        LookupInput input;
        input.name = c.name;
        // The input holds only a pointer, so the map has to live until the lookup has returned.
        input.active_transfers = &live;
        input.cache_loaded = c.loaded;
        input.cache = &cache;
        input.exists_on_disk = c.exists;
        input.sync_running = c.running;
        EXPECT_EQ(lookup_entry_status(input), c.expected) << c.name << " loaded=" << c.loaded;
    }
}

// The directory matches as whole path components: "/h/OneDrive2/x" begins with the same characters
// as "/h/OneDrive" but lies outside it. Paths outside come back unchanged, and the directory
// itself gives an empty string.
TEST(RelativeToSyncDir, Table)
{
    struct Case {
        const char* full;
        const char* dir;
        const char* expected;
    };
    const Case cases[] = {
        {"/h/OneDrive/Docs", "/h/OneDrive", "Docs"},
        {"/h/OneDrive/Docs", "/h/OneDrive/", "Docs"},
        {"/h/OneDrive", "/h/OneDrive", ""},
        {"/h/OneDrive/a/b", "/h/OneDrive", "a/b"},
        {"/elsewhere/x", "/h/OneDrive", "/elsewhere/x"},
        {"/h/OneDrive2/x", "/h/OneDrive", "/h/OneDrive2/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_to_sync_dir(c.full, c.dir), c.expected) << c.full << " in " << c.dir;
}

// A trailing slash is dropped before the last part is taken, so a folder gives its name either
// way. The root has no other part and stays "/", not an empty string.
TEST(LastComponent, Table)
{
    EXPECT_EQ(last_component("/h/OneDrive/Docs"), "Docs");
    EXPECT_EQ(last_component("/h/OneDrive/Docs/"), "Docs");
    EXPECT_EQ(last_component("Docs"), "Docs");
    EXPECT_EQ(last_component("/"), "/");
}

}  // namespace

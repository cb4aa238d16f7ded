// What the client leaves out, rule by rule. The skip_dir and sync_list
// tables are what the real 2.4.23 and 2.5.4 did in a dry run over the same
// folders (tests/net/real_client_rules_test.cpp runs them again).
#include "core/sync_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr ClientSeries V24 = ClientSeries::V2_4;
constexpr ClientSeries V25 = ClientSeries::V2_5;

const std::vector<std::string> kFolders{"Documents/Old", "Documents/New", "Old", "X/Documents/Old"};

struct SkipCase {
    const char* pattern;
    bool strict;
    ClientSeries series;
    std::vector<std::string> left_out;
};

TEST(SyncRules, SkipDirAtAnyDepthAsEachSeriesReadsIt)
{
    const SkipCase cases[] = {
        {"Old", false, V24, {"Documents/Old", "Old", "X/Documents/Old"}},
        {"Old", false, V25, {"Documents/Old", "Old", "X/Documents/Old"}},
        {"Old", true, V24, {}},
        {"Old", true, V25, {}},
        {"/Documents/Old", false, V24, {"Documents/Old"}},
        {"/Documents/Old", false, V25, {"Documents/Old"}},
        {"/Documents/Old", true, V24, {"Documents/Old"}},
        {"/Documents/Old", true, V25, {"Documents/Old"}},
        {"Documents/Old", false, V24, {"Documents/Old", "X/Documents/Old"}},
        {"Documents/Old", false, V25, {}},
        {"Documents/Old", true, V24, {}},
        {"/documents/old", false, V25, {"Documents/Old"}},
        {"/Documents/*", false, V25, {"Documents/Old", "Documents/New"}},
    };
    for (const SkipCase& c : cases) {
        SyncRules rules({c.pattern}, c.strict, c.series, std::nullopt);
        std::vector<std::string> left_out;
        for (const auto& folder : kFolders)
            if (rules.verdict(folder, true).excluded())
                left_out.push_back(folder);
        EXPECT_EQ(left_out, c.left_out) << c.pattern << (c.strict ? " strict " : " ")
                                        << (c.series == V24 ? "2.4" : "2.5");
    }
}

// What is below a folder left out is left out by the folder's rule; the
// topmost folder's counts, and files are not matched by skip_dir.
TEST(SyncRules, TheVerdictNamesTheRuleAndTheFolderItLeavesOut)
{
    SyncRules rules({"/Documents", "Old"}, false, V25, std::nullopt);
    const ExclusionVerdict deep = rules.verdict("Documents/Old/a.txt", false);
    EXPECT_EQ(deep.source, ExclusionVerdict::Source::SkipDir);
    EXPECT_EQ(deep.rule, "/Documents");
    EXPECT_EQ(deep.excluded_path, "Documents");
    EXPECT_TRUE(deep.by_parent);

    const ExclusionVerdict own = rules.verdict("Projects/Old", true);
    EXPECT_EQ(own.rule, "Old");
    EXPECT_EQ(own.excluded_path, "Projects/Old");
    EXPECT_FALSE(own.by_parent);

    EXPECT_FALSE(rules.verdict("Projects/Old", false).excluded());
    EXPECT_FALSE(rules.verdict("Projects", true).excluded());
    EXPECT_FALSE(SyncRules().verdict("Documents", true).excluded());
}

TEST(SyncRules, TheClientsOwnReportGivesTheRules)
{
    const std::string report = "Config option 'sync_dir'                     = /home/u/OneDrive\n"
                               "Config option 'skip_dir'                     = Private|/Documents/Old\n"
                               "Config option 'skip_dir_strict_match'        = true\n";
    const SyncRules rules = SyncRules::from_config_report(report, V24, std::nullopt);
    EXPECT_TRUE(rules.verdict("Documents/Old", true).excluded());
    // Strict: a bare name hides nothing.
    EXPECT_FALSE(rules.verdict("Private", true).excluded());
    EXPECT_FALSE(SyncRules::from_config_report("Config option 'skip_dir'  = \n", V25, std::nullopt)
                     .verdict("Private", true)
                     .excluded());
}

struct ListCase {
    const char* list;
    ClientSeries series;
    std::vector<std::string> synced;  // of kListed
};

const std::vector<std::string> kListed{"Documents", "Documents/Old", "Documents/Old/a.txt", "Documents/New",
                                       "Old", "X", "top.txt"};

TEST(SyncRules, SyncListAsEachSeriesReadsIt)
{
    const ListCase cases[] = {
        {"/Documents\n", V24, {"Documents", "Documents/Old", "Documents/Old/a.txt", "Documents/New"}},
        {"/Documents\n", V25, {"Documents", "Documents/Old", "Documents/Old/a.txt", "Documents/New"}},
        {"!/Documents/Old\n/Documents\n", V24, {"Documents", "Documents/New"}},
        // 2.5 reads the exclusion as speaking of the folders on its way too.
        {"!/Documents/Old\n/Documents\n", V25, {}},
        {"!/Documents/Old/*\n/Documents\n", V24, {"Documents", "Documents/New"}},
        // The first line that speaks of a path decides.
        {"/Documents\n!/Documents/Old\n", V24, {"Documents", "Documents/Old", "Documents/Old/a.txt", "Documents/New"}},
        {"/Documents\n!/Documents/Old\n", V25, {"Documents", "Documents/Old", "Documents/Old/a.txt", "Documents/New"}},
        {"/Documents/Old\n", V24, {"Documents", "Documents/Old", "Documents/Old/a.txt"}},
        {"/Documents/Old\n", V25, {"Documents", "Documents/Old", "Documents/Old/a.txt"}},
        {"Documents/Old\n", V24, {"Documents", "Documents/Old", "Documents/Old/a.txt"}},
        {"Documents/Old\n", V25, {}},
        {"# mine\n\n; also mine\n-/Old\n/*\n", V25,
         {"Documents", "Documents/Old", "Documents/Old/a.txt", "Documents/New", "X", "top.txt"}},
        {"", V25, {}},
    };
    for (const ListCase& c : cases) {
        SyncRules rules({}, false, c.series, std::string(c.list));
        std::vector<std::string> synced;
        for (const auto& path : kListed)
            if (!rules.verdict(path, path.find(".txt") == std::string::npos).excluded())
                synced.push_back(path);
        EXPECT_EQ(synced, c.synced) << c.list << (c.series == V24 ? " 2.4" : " 2.5");
    }
}

TEST(SyncRules, ASyncListVerdictNamesTheLineOrNone)
{
    SyncRules rules({}, false, V24, std::string("!/Documents/Old\n/Documents\n"));
    const ExclusionVerdict excluded = rules.verdict("Documents/Old/a.txt", false);
    EXPECT_EQ(excluded.source, ExclusionVerdict::Source::SyncList);
    EXPECT_EQ(excluded.rule, "!/Documents/Old");
    EXPECT_EQ(excluded.excluded_path, "Documents/Old");
    EXPECT_TRUE(excluded.by_parent);
    const ExclusionVerdict unlisted = rules.verdict("Music", true);
    EXPECT_EQ(unlisted.source, ExclusionVerdict::Source::SyncList);
    EXPECT_EQ(unlisted.rule, "");
    EXPECT_FALSE(unlisted.by_parent);
}

TEST(SyncRules, SyncListLines)
{
    struct Case {
        const char* line;
        bool read;
        bool exclude;
        bool anchored;
        const char* path;
    };
    const Case cases[] = {
        {"# comment", false, false, false, ""},     {"; comment", false, false, false, ""},
        {"   ", false, false, false, ""},           {"Backup", true, false, false, "Backup"},
        {"/Blender", true, false, true, "Blender"}, {"Documents/", true, false, false, "Documents"},
        {"!/Secret_data/*", true, true, true, "Secret_data"},
        {"-Documents/temp*", true, true, false, "Documents/temp*"},
        {"  /Work/Project*\r", true, false, true, "Work/Project*"},
        {"/./a//b/", true, false, true, "a/b"},
    };
    for (const Case& c : cases) {
        const auto read = read_sync_list_line(c.line);
        ASSERT_EQ(read.has_value(), c.read) << c.line;
        if (!read)
            continue;
        EXPECT_EQ(read->exclude, c.exclude) << c.line;
        EXPECT_EQ(read->anchored, c.anchored) << c.line;
        EXPECT_EQ(read->path, c.path) << c.line;
    }
}

TEST(SyncRules, SeriesOfAVersion)
{
    EXPECT_EQ(client_series(std::vector<int>{2, 4, 23}), V24);
    EXPECT_EQ(client_series(std::vector<int>{2, 5, 4}), V25);
    EXPECT_EQ(client_series(std::nullopt), V25);
}

}  // namespace

// The real clients are the judges of what the edits write: after each edit
// their own configuration reports (2.4.23 installed, 2.5.4 unpacked by
// scripts/fetch-client-2.5 when it could be fetched) must list exactly the
// expected patterns, and the status lookup built from that report must mark
// exactly those entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <map>
#include <set>

#include "core/client_config.h"
#include "core/client_files.h"
#include "core/exclusions.h"
#include "core/run_command.h"
#include "core/status_report.h"
#include "core/token_exchange.h"
#include "support/test_support.h"

namespace {


// Both suites check that this path is executable before launching anything and skip when it is
// not, so a machine without the client reports skipped tests instead of failures.
const char* const kRealClient = "/usr/bin/onedrive";

using test_support::real_clients;
using test_support::run_and_wait;

// --display-config reads only HOME (a temporary one here) and needs no network.
CommandResult display_config(const std::string& client = kRealClient)
{
    CommandResult result = run_and_wait({client, "--display-config"});
    EXPECT_EQ(result.exit_status, 0) << client << "\n" << result.output;
    return result;
}

// Returns the client's joined value. The search for "= " starts at the option name, so padding
// before the equals sign does not matter: "Config option 'skip_dir'   = A|B" gives "A|B". The
// closing quote in the prefix keeps out longer names such as 'skip_dir_strict_match'.
std::string merged_skip_dir(const std::string& report)
{
    const std::string prefix = "Config option 'skip_dir' ";
    auto at = report.find(prefix);
    // A visible placeholder makes a missing line differ from an option that is present but empty,
    // which gives "".
    if (at == std::string::npos)
        return "<no skip_dir line>";
    auto equals = report.find("= ", at);
    auto end = report.find('\n', at);
    return report.substr(equals + 2, end - equals - 2);
}

// Splits at each '|': "Private|Archive" yields the piece at 0 to 7, then restarts at 8. An empty
// string never enters the loop and gives an empty set, which is what the last step of the round
// trip relies on.
std::set<std::string> patterns(const std::string& joined)
{
    std::set<std::string> result;
    std::string::size_type start = 0;
    while (start < joined.size()) {
        auto end = joined.find('|', start);
        result.insert(joined.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

class RealClientRoundTrip : public ::testing::Test {
protected:
    // `home` is a member, so the temporary HOME is in place before the paths are asked for here. A
    // skip in SetUp also keeps the test body from running.
    void SetUp() override
    {
        if (::access(kRealClient, X_OK) != 0)
            GTEST_SKIP() << "the real client is not installed";
        test_support::make_directories(*client_files::config_directory());
        config = *client_files::config_file();
    }

    std::string report() { return display_config().output; }

    // ASSERT only leaves this helper, not the test that called it; a failed edit is recorded and
    // the test goes on to its next check.
    void edit(const std::string& value, bool add)
    {
        auto result = client_config::edit_list_option_in_file(config, "skip_dir", value, add);
        ASSERT_TRUE(result.error.empty()) << result.error;
    }

    test_support::TempHome home;
    std::string config;
};

TEST_F(RealClientRoundTrip, EditsAreWhatTheClientReads)
{
    test_support::write_file(config, "# my settings\nsync_dir = \"~/OneDrive\"\n\nskip_file = \"*.tmp\"\n");
    struct Step {
        const char* value;
        bool add;
        const char* expected_patterns;
    };
    const Step steps[] = {
        {"Private", true, "Private"},
        {"Archive", true, "Private|Archive"},
        {"My Files, 2024 #1", true, "Private|Archive|My Files, 2024 #1"},
        {"Private", false, "Archive|My Files, 2024 #1"},
        {"My Files, 2024 #1", false, "Archive"},
        {"Archive", false, ""},
    };
    for (const auto& step : steps) {
        edit(step.value, step.add);
        for (const auto& client : real_clients()) {
            EXPECT_EQ(merged_skip_dir(display_config(client).output), step.expected_patterns)
                << client << ": " << step.value;
        }
        std::string output = report();

        std::map<std::string, EntryState> cache;
        for (const auto& directory : status_report::parse_skipped_directories(output))
            cache[directory] = EntryState::Skipped;
        for (const char* entry : {"Private", "Archive", "My Files, 2024 #1", "Other", "false"}) {
            status_report::LookupInput input;
            input.name = entry;
            input.cache_loaded = true;
            input.cache = &cache;
            input.exists_on_disk = true;
            bool expected = patterns(step.expected_patterns).count(entry) > 0;
            EXPECT_EQ(status_report::lookup_entry_status(input) == EntryState::Skipped, expected)
                << entry << " after " << (step.add ? "adding " : "removing ") << step.value;
        }
    }
    std::string final_text = test_support::read_file(config);
    EXPECT_EQ(final_text, "# my settings\nsync_dir = \"~/OneDrive\"\n\nskip_file = \"*.tmp\"\n");
}

TEST_F(RealClientRoundTrip, HandWrittenLinesInBothFormsAreMergedAndEdited)
{
    // One line ends in CRLF and the other is indented. D joins the first line, so the client
    // reports it before C; removing C then empties the second line, leaving "A|B|D".
    test_support::write_file(config, "skip_dir = \"A|B\"\r\n  skip_dir = \"C\"\n");
    EXPECT_EQ(merged_skip_dir(report()), "A|B|C");
    edit("D", true);
    EXPECT_EQ(merged_skip_dir(report()), "A|B|D|C");
    edit("C", false);
    EXPECT_EQ(merged_skip_dir(report()), "A|B|D");

    // The comma form is one bogus pattern to the client; after any edit the
    // line is in the client's form and every folder is really excluded.
    test_support::write_file(config, "skip_dir = \"Private\", \"Archive\"\n");
    // Only the outermost quotes are taken off, so the inner quotes and the comma become part of a
    // single pattern.
    EXPECT_EQ(merged_skip_dir(report()), "Private\", \"Archive");
    edit("Photos", true);
    EXPECT_EQ(merged_skip_dir(report()), "Private|Archive|Photos");
}

// A configuration kept in a dotfiles repository: the link stays, the file it
// points to gets the rules, and both clients read them through the link.
TEST_F(RealClientRoundTrip, ALinkedConfigurationStaysALinkAndTheClientsReadTheEdit)
{
    const std::string repository = home / "dotfiles/onedrive";
    test_support::make_directories(repository);
    test_support::write_file(repository + "/config", "skip_dir = \"Old\"\n");
    ::chmod((repository + "/config").c_str(), 0644);
    std::filesystem::remove(config);
    ASSERT_EQ(::symlink("../../dotfiles/onedrive/config", config.c_str()), 0);

    edit("Private", true);
    EXPECT_TRUE(std::filesystem::is_symlink(config));
    EXPECT_EQ(test_support::read_file(repository + "/config"), "skip_dir = \"Old|Private\"\n");
    struct stat st {};
    ASSERT_EQ(::stat((repository + "/config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    for (const auto& client : real_clients())
        EXPECT_EQ(merged_skip_dir(display_config(client).output), "Old|Private") << client;

    // Dangling: refused, nothing written anywhere, the link untouched.
    std::filesystem::remove(repository + "/config");
    auto refused = client_config::edit_list_option_in_file(config, "skip_dir", "Archive", true);
    EXPECT_FALSE(refused.written);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(config));
    EXPECT_FALSE(std::filesystem::exists(repository + "/config"));
}

// The judge of what a skip_dir value excludes (tests/support/skip_dir_match.d),
// built with LDC into `directory`; empty without LDC.
std::string build_skip_dir_judge(const std::string& directory)
{
    const char* source = std::getenv("NIMBREL_SOURCE_DIR");
    if (::access("/usr/bin/ldc2", X_OK) != 0 || !source)
        return {};
    const std::string judge = directory + "/skip_dir_match";
    CommandResult built = run_and_wait({"/usr/bin/ldc2", "-of=" + judge, "-od=" + directory,
                                        std::string(source) + "/tests/support/skip_dir_match.d"});
    EXPECT_EQ(built.exit_status, 0) << built.output;
    return judge;
}

std::set<std::string> excluded_by(const std::string& judge, const std::string& series, const std::string& value,
                                  const std::vector<std::string>& names)
{
    std::vector<std::string> argv{judge, series, value};
    argv.insert(argv.end(), names.begin(), names.end());
    CommandResult result = run_and_wait(argv);
    EXPECT_EQ(result.exit_status, 0) << result.output;
    std::set<std::string> excluded;
    std::string::size_type start = 0;
    for (auto end = result.output.find('\n'); end != std::string::npos; end = result.output.find('\n', start)) {
        excluded.insert(result.output.substr(start, end - start));
        start = end + 1;
    }
    return excluded;
}

// The client reads a skip_dir pattern as a regular expression: a folder name
// holding its characters must still exclude that folder and no other. Each
// value is read back by both clients and judged by D's own expressions in
// the conversion of both series (the clients cannot show offline what they
// would skip). Case is not told apart by the client; OneDrive cannot hold
// two names that differ only in case in one folder anyway.
TEST_F(RealClientRoundTrip, AFolderNameWithPatternCharactersExcludesThatFolderAndNoOther)
{
    test_support::TempDir build;
    const std::string judge = build_skip_dir_judge(build.path());
    if (judge.empty())
        GTEST_SKIP() << "LDC (ldc2) is not installed";
    struct Case {
        const char* name;
        std::vector<std::string> others;  // names it must not exclude
    };
    const Case cases[] = {
        {"Photos [2019]", {"Photos 2", "Photos 0", "Photos  [2019]", "Photos [2019]x"}},
        {"My Docs", {"My  Docs", "My\tDocs", "MyDocs", "My Docs 2"}},
        {"a{2}", {"aa", "a", "a2"}},
        {"x^y$z", {"xy", "xyz", "x^y"}},
        {"v1.0 (old)+", {"v1x0 (old)+", "v1.0 old", "v1.0 (old)"}},
        {"Caf\xc3\xa9 & Co, #1", {"Caf\xc3\xa9 & Co, #2", "Cafe & Co, #1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exclusions exclusions;
        ASSERT_EQ(exclusions.set_excluded(c.name, true), "");
        // The clients test a rule against the folder's path from the top.
        std::vector<std::string> names;
        for (const auto& other : c.others)
            names.push_back("/" + other);
        names.push_back(std::string("/") + c.name);
        for (const auto& client : real_clients()) {
            const std::string output = display_config(client).output;
            EXPECT_EQ(status_report::parse_skipped_directories(output), std::vector<std::string>{c.name}) << client;
            const std::string value = merged_skip_dir(output);
            for (const char* series : {"2.4", "2.5"})
                EXPECT_EQ(excluded_by(judge, series, value, names), std::set<std::string>{std::string("/") + c.name})
                    << client << " read " << value << ", judged as " << series;
        }
        ASSERT_EQ(exclusions.set_excluded(c.name, false), "");
        EXPECT_EQ(merged_skip_dir(report()), "");
    }
}

// A name that is not UTF-8 is refused: both clients fail at every start on a
// configuration holding one, and OneDrive cannot hold the name anyway.
TEST_F(RealClientRoundTrip, ANameThatIsNotUtf8NeverReachesTheFile)
{
    test_support::write_file(config, "skip_dir = \"Old\"\n");
    Exclusions exclusions;
    int announced = 0;
    exclusions.signal_changed().connect([&](const std::string&, bool) { ++announced; });
    const std::string latin1 = "Caf\xe9";
    for (const std::string& relative : {latin1, "Docs/" + latin1}) {
        const std::string error = exclusions.set_excluded(relative, true);
        EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
    }
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(test_support::read_file(config), "skip_dir = \"Old\"\n");
    for (const auto& client : real_clients())
        EXPECT_EQ(merged_skip_dir(display_config(client).output), "Old") << client;

    // What the edit would have written is what stops both clients.
    test_support::write_file(config, "skip_dir = \"Old|" + latin1 + "\"\n");
    for (const auto& client : real_clients()) {
        CommandResult result = run_and_wait({"/bin/sh", "-c", "exec \"$0\" --display-config 2>&1", client});
        EXPECT_NE(result.exit_status, 0) << client;
        EXPECT_NE(result.output.find("UTFException"), std::string::npos) << client << "\n" << result.output;
    }
}

std::string config_path_line(const std::string& report)
{
    const std::string prefix = "Config path";
    auto at = report.find(prefix);
    if (at == std::string::npos)
        return "<no config path line>";
    auto equals = report.find("= ", at);
    auto end = report.find('\n', at);
    return report.substr(equals + 2, end - equals - 2);
}

// With XDG_CONFIG_HOME set, the client reads its files below it: the
// exclusion and the token must land there, and the client must say so.
TEST(RealClientConfigHome, ExclusionAndTokenLandWhereTheClientReads)
{
    if (::access(kRealClient, X_OK) != 0)
        GTEST_SKIP() << "the real client is not installed";
    struct Case {
        const char* name;
        const char* below_home;  // nullptr: unset; "" : set but empty
    };
    for (const Case& c : {Case{"set", "x/conf"}, Case{"empty", ""}, Case{"unset", nullptr}}) {
        SCOPED_TRACE(c.name);
        test_support::TempHome home;
        // The empty and the unset case both leave `value` empty, so the next line looks at
        // `below_home` again to tell them apart. Both must fall back to .config below HOME;
        // "x/conf" must be used as given.
        std::string value = c.below_home && *c.below_home ? home / c.below_home : "";
        test_support::ScopedEnv xdg("XDG_CONFIG_HOME", c.below_home ? value.c_str() : nullptr);
        const std::string expected = (value.empty() ? home / ".config" : value) + "/onedrive";

        std::string error;
        ASSERT_TRUE(client_files::make_config_directory(&error)) << error;
        auto edit = client_config::edit_list_option_in_file(*client_files::config_file(), "skip_dir", "Private", true);
        ASSERT_TRUE(edit.error.empty()) << edit.error;
        ASSERT_TRUE(token_exchange::save_refresh_token("stand-in-token"));

        // The client is started while `xdg` is still in scope, so it sees the same environment as
        // the calls that wrote the files.
        CommandResult result = display_config();
        EXPECT_EQ(result.exit_status, 0) << result.output;
        EXPECT_EQ(config_path_line(result.output), expected) << result.output;
        EXPECT_EQ(merged_skip_dir(result.output), "Private") << result.output;
        EXPECT_EQ(client_files::token_file(), expected + "/refresh_token");
        EXPECT_EQ(test_support::read_file(expected + "/refresh_token"), "stand-in-token");
    }
}

}  // namespace

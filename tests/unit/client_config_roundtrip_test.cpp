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
#include "core/run_command.h"
#include "core/status_report.h"
#include "core/token_exchange.h"
#include "support/test_support.h"

namespace {


const char* const kRealClient = "/usr/bin/onedrive";

// Every real client at hand: the installed one first.
std::vector<std::string> real_clients()
{
    std::vector<std::string> clients{kRealClient};
    const char* build = std::getenv("NIMBREL_BUILD_DIR");
    std::string unpacked = std::string(build ? build : "build/asan") + "/clients/2.5/root/usr/bin/onedrive";
    if (::access(unpacked.c_str(), X_OK) == 0)
        clients.push_back(unpacked);
    return clients;
}

// --display-config reads only HOME (a temporary one here) and needs no network.
CommandResult display_config(const std::string& client = kRealClient)
{
    bool done = false;
    CommandResult result;
    run_command_async({client, "--display-config"}, [&](const CommandResult& r) {
        result = r;
        done = true;
    });
    EXPECT_TRUE(test_support::run_main_loop_until([&] { return done; }, 30000));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, 0) << client << "\n" << result.output;
    return result;
}

std::string merged_skip_dir(const std::string& report)
{
    const std::string prefix = "Config option 'skip_dir' ";
    auto at = report.find(prefix);
    if (at == std::string::npos)
        return "<no skip_dir line>";
    auto equals = report.find("= ", at);
    auto end = report.find('\n', at);
    return report.substr(equals + 2, end - equals - 2);
}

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
    void SetUp() override
    {
        if (::access(kRealClient, X_OK) != 0)
            GTEST_SKIP() << "the real client is not installed";
        test_support::make_directories(*client_files::config_directory());
        config = *client_files::config_file();
    }

    std::string report() { return display_config().output; }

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
    test_support::write_file(config, "skip_dir = \"A|B\"\r\n  skip_dir = \"C\"\n");
    EXPECT_EQ(merged_skip_dir(report()), "A|B|C");
    edit("D", true);
    EXPECT_EQ(merged_skip_dir(report()), "A|B|D|C");
    edit("C", false);
    EXPECT_EQ(merged_skip_dir(report()), "A|B|D");

    // The comma form is one bogus pattern to the client; after any edit the
    // line is in the client's form and every folder is really excluded.
    test_support::write_file(config, "skip_dir = \"Private\", \"Archive\"\n");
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
        std::string value = c.below_home && *c.below_home ? home / c.below_home : "";
        test_support::ScopedEnv xdg("XDG_CONFIG_HOME", c.below_home ? value.c_str() : nullptr);
        const std::string expected = (value.empty() ? home / ".config" : value) + "/onedrive";

        std::string error;
        ASSERT_TRUE(client_files::make_config_directory(&error)) << error;
        auto edit = client_config::edit_list_option_in_file(*client_files::config_file(), "skip_dir", "Private", true);
        ASSERT_TRUE(edit.error.empty()) << edit.error;
        ASSERT_TRUE(token_exchange::save_refresh_token("stand-in-token"));

        CommandResult result = display_config();
        EXPECT_EQ(result.exit_status, 0) << result.output;
        EXPECT_EQ(config_path_line(result.output), expected) << result.output;
        EXPECT_EQ(merged_skip_dir(result.output), "Private") << result.output;
        EXPECT_EQ(client_files::token_file(), expected + "/refresh_token");
        EXPECT_EQ(test_support::read_file(expected + "/refresh_token"), "stand-in-token");
    }
}

}  // namespace

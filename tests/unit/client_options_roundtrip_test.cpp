// The real clients judge what the Preferences window writes: for each option
// that a client's series knows, a value set through the writer is the value
// that client's own `--display-config` reports (2.4.23 installed, 2.5.4
// unpacked by scripts/fetch-client-2.5 when it could be fetched); a key the
// series lacks is one the client refuses, which is why it is never offered.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/client.h"
#include "core/client_files.h"
#include "core/client_options.h"
#include "core/run_command.h"
#include "support/test_support.h"

namespace {

using test_support::run_and_wait;

// The value a report gives an option, or none when it does not list it.
std::optional<std::string> reported(const std::string& report, const std::string& key)
{
    const std::string prefix = "Config option '" + key + "'";
    auto at = report.find(prefix);
    if (at == std::string::npos)
        return std::nullopt;
    auto equals = report.find("= ", at);
    auto end = report.find('\n', at);
    return report.substr(equals + 2, end - equals - 2);
}

bool complains(const std::string& report)
{
    for (const char* complaint : {"Unknown key", "Invalid value", "has errors", "Malformed"}) {
        if (report.find(complaint) != std::string::npos)
            return true;
    }
    return false;
}

// A value other than the default, which the client reports as written.
std::string other_value(const client_options::Option& option)
{
    const std::map<std::string, std::string> values = {
        {"monitor_interval", "900"}, {"monitor_fullscan_frequency", "24"}, {"rate_limit", "262144"},
        {"skip_file", "*.bak|/Documents/keep this.txt|~*"}, {"skip_size", "50"},
        {"classify_as_big_delete", "250"}, {"recycle_bin_path", "/srv/trash/"}};
    auto it = values.find(option.key);
    return it != values.end() ? it->second : "true";
}

class RealClientOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        clients = test_support::real_clients();
        if (clients.empty())
            GTEST_SKIP() << "no real client is installed";
        test_support::make_directories(*client_files::config_directory());
        config = *client_files::config_file();
    }

    Client::Version version_of(const std::string& client)
    {
        auto version = Client::parse_version(run_and_wait({client, "--version"}).output);
        EXPECT_TRUE(version) << client;
        return version;
    }

    test_support::TempHome home;
    std::vector<std::string> clients;
    std::string config;
};

TEST_F(RealClientOptions, EveryOptionSetIsTheValueTheClientReads)
{
    for (const auto& client : clients) {
        const auto version = version_of(client);
        for (const auto* option : client_options::for_version(version)) {
            test_support::write_file(config, "# mine\nsync_dir = \"~/OneDrive\"\n");
            const std::string value = other_value(*option);
            ASSERT_NE(value, client_options::default_value(*option, version)) << option->key;
            const auto result = client_options::write(config, version, {{option->key, value}});
            ASSERT_TRUE(result.written) << option->key << ": " << result.error;

            const auto report = run_and_wait({client, "--display-config"});
            EXPECT_EQ(report.exit_status, 0) << client << " " << option->key << "\n" << report.output;
            EXPECT_FALSE(complains(report.output)) << client << " " << option->key << "\n" << report.output;
            // skip_size is read (a wrong value is refused) but not reported.
            if (auto shown = reported(report.output, option->key)) {
                EXPECT_EQ(*shown, value) << client << " " << option->key;
            } else {
                EXPECT_EQ(option->key, std::string("skip_size")) << client << " does not report " << option->key;
            }
        }
    }
}

TEST_F(RealClientOptions, DefaultsAreTheClientsOwn)
{
    for (const auto& client : clients) {
        const auto version = version_of(client);
        test_support::write_file(config, "");
        const auto report = run_and_wait({client, "--display-config"}).output;
        for (const auto* option : client_options::for_version(version)) {
            if (auto shown = reported(report, option->key)) {
                EXPECT_EQ(*shown, client_options::default_value(*option, version)) << client << " " << option->key;
            }
        }
    }
}

TEST_F(RealClientOptions, OptionsASeriesLacksAreOnesItRefuses)
{
    for (const auto& client : clients) {
        const auto version = version_of(client);
        for (const auto& option : client_options::all()) {
            if (client_options::known_to(option, version))
                continue;
            test_support::write_file(config, std::string(option.key) + " = \"" + other_value(option) + "\"\n");
            const auto report = run_and_wait({client, "--display-config"}).output;
            EXPECT_NE(report.find("Unknown key in config file: " + std::string(option.key)), std::string::npos)
                << client << " " << option.key << "\n" << report;
        }
    }
}

// The one option no report shows, judged by the client's own parser: it
// refuses a value that is not a number (2.5 with its message, 2.4.23 by
// ending on the conversion), so a file it loads holds a skip_size it read.
TEST_F(RealClientOptions, AWrongSkipSizeIsOneTheClientRefuses)
{
    for (const auto& client : clients) {
        test_support::write_file(config, "skip_size = \"many\"\n");
        const auto report = run_and_wait({client, "--display-config"});
        EXPECT_TRUE(report.exit_status != 0 || complains(report.output)) << client << "\n" << report.output;
        test_support::write_file(config, "skip_size = \"50\"\n");
        const auto loaded = run_and_wait({client, "--display-config"});
        EXPECT_EQ(loaded.exit_status, 0) << client << "\n" << loaded.output;
        EXPECT_NE(loaded.output.find("Configuration file successfully loaded"), std::string::npos) << client;
    }
    EXPECT_TRUE(client_options::refusal(*client_options::find("skip_size"), "many"));
}

}  // namespace

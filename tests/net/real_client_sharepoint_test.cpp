// The query of a SharePoint site's libraries as Nimbrel runs it, against the
// real clients (Debian 12's 2.4.23, and the 2.5.4 that scripts/fetch-client-2.5
// unpacks), which ask the stand-in Graph service served at the real address in
// the sandbox's private network (tests/e2e/graph_service.py): the option each
// series takes, its "=SITE" form, the 2.4 errors on standard error, and what
// the listing's reader makes of each answer. The unit tests' tables copy these
// outputs; this is where they are checked against the clients themselves.
#include "core/client.h"
#include "core/run_command.h"
#include "core/sharepoint_libraries.h"

#include "support/test_support.h"

#include <glibmm/spawn.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using sharepoint_libraries::Problem;
using test_support::TempDir;

namespace {

constexpr const char* sites = R"("sites": [
  {"displayName": "Marketing", "id": "contoso.sharepoint.com,1111,aaaa", "webUrl": "https://contoso.sharepoint.com/sites/Marketing"},
  {"displayName": "Engineering Team", "id": "contoso.sharepoint.com,2222,bbbb", "webUrl": "https://contoso.sharepoint.com/sites/Eng"},
  {"displayName": "Empty", "id": "contoso.sharepoint.com,3333,cccc", "webUrl": "https://contoso.sharepoint.com/sites/Empty"}],
 "site_drives": {"contoso.sharepoint.com,1111,aaaa": [
  {"name": "Documents", "id": "b!AAAA-documents_1234", "webUrl": "https://contoso.sharepoint.com/sites/Marketing/Shared%20Documents"},
  {"name": "Brand Assets", "id": "b!BBBB-brand_5678", "webUrl": "https://contoso.sharepoint.com/sites/Marketing/Brand%20Assets"}]})";

class RealClientLibraries : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* net = std::getenv("NIMBREL_SANDBOX_NET");
        if (!net || std::string(net) != "1")
            GTEST_SKIP() << "needs the sandbox's private network (tests/support/sandbox --net)";
        clients = test_support::real_clients();
        if (clients.empty())
            GTEST_SKIP() << "no real client at hand";
        ASSERT_TRUE(service.start()) << "the stand-in Graph service did not start";
        test_support::make_directories(config_dir);
        test_support::write_file(config_dir + "/refresh_token", "M.C507_BL2.0.U.-stand-in-refresh-token");
        ::chmod((config_dir + "/refresh_token").c_str(), 0600);
    }


    void set_state(const std::string& json) { test_support::write_file(service / "state.json", json); }

    // The query as an account's Client runs it: its own --confdir, the
    // version asked first.
    CommandResult query(const std::string& executable, const std::string& site)
    {
        Client client(executable, config_dir);
        CommandResult result;
        bool done = false;
        client.run_library_query(site, [&](const CommandResult& r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(test_support::run_main_loop_until([&] { return done; }, 60000)) << executable;
        return result;
    }

    std::vector<std::string> clients;
    test_support::GraphService service;
    test_support::TempHome home;
    const std::string config_dir = home / ".config/onedrive-work";
};

TEST_F(RealClientLibraries, EachAnswerIsReadAsTheClientMeantIt)
{
    const struct {
        const char* what;
        std::string state;
        const char* site;
        Problem problem;
        std::vector<std::string> drive_ids;
        std::vector<std::string> sites;
    } cases[] = {
        {"two libraries", std::string(R"({"drive_type": "business", )") + sites + "}", "Marketing", Problem::None,
         {"b!AAAA-documents_1234", "b!BBBB-brand_5678"}, {}},
        {"a site's name in another case", std::string(R"({"drive_type": "business", )") + sites + "}", "marketing",
         Problem::SiteNotFound, {}, {"Marketing", "Engineering Team", "Empty"}},
        {"a name with blanks, not a site", std::string(R"({"drive_type": "business", )") + sites + "}",
         "Engineering", Problem::SiteNotFound, {}, {"Marketing", "Engineering Team", "Empty"}},
        {"a site without libraries", std::string(R"({"drive_type": "business", )") + sites + "}", "Empty",
         Problem::NoLibraries, {}, {"Marketing", "Engineering Team", "Empty"}},
        {"a personal account", R"({"drive_type": "personal"})", "Marketing", Problem::PersonalAccount, {}, {}},
        {"the search refused", R"({"drive_type": "business", "sites_status": 403})", "Marketing",
         Problem::NotAllowed, {}, {}},
    };
    for (const auto& client : clients) {
        for (const auto& c : cases) {
            set_state(c.state);
            const CommandResult result = query(client, c.site);
            ASSERT_TRUE(result.started) << result.error;
            // Whatever it found, the client says so with exit status 0.
            EXPECT_EQ(result.exit_status, 0) << client << " " << c.what << "\n" << result.output;
            EXPECT_EQ(result.output.find("Unrecognized option"), std::string::npos) << client << "\n"
                                                                                    << result.output;
            const auto listing = sharepoint_libraries::read_listing(result.output, result.exit_status, c.site);
            EXPECT_EQ(listing.problem, c.problem) << client << " " << c.what << "\n" << result.output;
            std::vector<std::string> ids;
            for (const auto& library : listing.libraries) {
                ids.push_back(library.drive_id);
                EXPECT_EQ(library.site, c.site) << client;
                EXPECT_FALSE(library.name.empty()) << client;
                EXPECT_EQ(library.url.rfind("https://contoso.sharepoint.com/sites/Marketing/", 0), 0u) << client;
            }
            EXPECT_EQ(ids, c.drive_ids) << client << " " << c.what << "\n" << result.output;
            EXPECT_EQ(listing.sites, c.sites) << client << " " << c.what << "\n" << result.output;
        }
    }
}

// The series' option, by the version the client gives: the other series'
// option is refused by 2.4, and still answered by 2.5.4 (which warns of its
// deprecation only when it is written apart from its value).
TEST_F(RealClientLibraries, TheOtherSeriesOptionIsToldApart)
{
    set_state(std::string(R"({"drive_type": "business", )") + sites + "}");
    for (const auto& client : clients) {
        const CommandResult version = test_support::run_and_wait({client, "--version"});
        const bool older = Client::parse_version(version.output) < Client::Version(std::vector<int>{2, 5, 0});
        const std::string other = older ? Client::sharepoint_drive_id_option : Client::o365_drive_id_option;
        const CommandResult result = test_support::run_and_wait(
            {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", client, "--confdir", config_dir, other + "=Marketing"});
        const auto listing = sharepoint_libraries::read_listing(result.output, result.exit_status, "Marketing");
        if (older) {
            EXPECT_EQ(result.exit_status, 1) << result.output;
            EXPECT_EQ(listing.problem, Problem::OptionUnknown) << result.output;
        } else {
            EXPECT_EQ(listing.problem, Problem::None) << result.output;
        }
    }
}

}  // namespace

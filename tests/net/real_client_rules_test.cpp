// The rules Nimbrel writes and reads, against the real clients: Debian 12's
// 2.4.23 and the 2.5.4 unpacked by scripts/fetch-client-2.5, each running a
// dry run of a whole sync of a small folder tree against the stand-in Graph
// service (tests/e2e/graph_service.py) in the sandbox's private network. A
// dry run uploads nothing, but names every file it would upload and every
// folder it leaves out: what Nimbrel's reading of the rules says of each
// path must be what the client did with it.
#include "core/client_config.h"
#include "core/client_files.h"
#include "core/exclusions.h"
#include "core/sync_rules.h"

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

namespace {

const std::vector<std::string> kFiles{"Documents/Old/a.txt", "Documents/Old/Inner/e.txt", "Documents/New/b.txt",
                                      "Old/c.txt", "X/Documents/Old/d.txt", "top.txt"};

struct Client {
    std::string path;
    ClientSeries series;
};

class RealClientRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* net = std::getenv("NIMBREL_SANDBOX_NET");
        if (!net || std::string(net) != "1")
            GTEST_SKIP() << "needs the sandbox's private network (tests/support/sandbox --net)";
        if (::access("/usr/bin/onedrive", X_OK) == 0)
            clients.push_back({"/usr/bin/onedrive", ClientSeries::V2_4});
        const std::string later = std::string(std::getenv("NIMBREL_BUILD_DIR")) + "/clients/2.5/root/usr/bin/onedrive";
        if (::access(later.c_str(), X_OK) == 0)
            clients.push_back({later, ClientSeries::V2_5});
        if (clients.empty())
            GTEST_SKIP() << "no real client";
        ASSERT_TRUE(service.start()) << "the stand-in Graph service did not start";
        test_support::make_directories(home / ".config/onedrive");
        for (const auto& file : kFiles) {
            test_support::make_directories(sync_dir + "/" + file.substr(0, file.rfind('/') + 1));
            test_support::write_file(sync_dir + "/" + file, "x\n");
        }
        config = home / ".config/onedrive/config";
    }


    // The client's record goes before each run: every run starts afresh.
    std::string run(const Client& client, std::vector<std::string> arguments)
    {
        ::unlink((home / ".config/onedrive/items.sqlite3").c_str());
        test_support::write_file(home / ".config/onedrive/refresh_token", "M.C507_BL2.0.U.-stand-in-refresh-token");
        ::chmod((home / ".config/onedrive/refresh_token").c_str(), 0600);
        // 2.4 asks before a resync and has no --resync-auth.
        const std::string answer = client.series == ClientSeries::V2_4 ? "echo Y | " : "";
        std::string command = answer + "exec stdbuf -oL \"$0\"";
        for (std::size_t i = 0; i < arguments.size(); ++i)
            command += " \"$" + std::to_string(i + 1) + "\"";
        command += " 2>&1";
        arguments.insert(arguments.begin(), {"sh", "-c", command, client.path});
        std::string output;
        int status = 0;
        Glib::spawn_sync(home.path(), arguments, std::vector<std::string>{"HOME=" + home.path(), "PATH=/usr/bin:/bin"},
                         Glib::SPAWN_SEARCH_PATH, Glib::SlotSpawnChildSetup(), &output, nullptr, &status);
        return output;
    }

    std::string dry_run(const Client& client)
    {
        if (client.series == ClientSeries::V2_4)
            return run(client, {"--synchronize", "--dry-run", "--verbose", "--resync", "--syncdir", sync_dir});
        return run(client, {"--sync", "--dry-run", "--verbose", "--resync", "--resync-auth", "--syncdir", sync_dir});
    }

    static bool uploads(const std::string& output, const std::string& file)
    {
        return output.find("Uploading new file: ./" + file + " ") != std::string::npos ||
               output.find("Uploading new file ./" + file + " ") != std::string::npos;
    }

    // Each file is uploaded exactly when Nimbrel's reading keeps it.
    void expect_agreement(const Client& client, const SyncRules& rules)
    {
        const std::string output = dry_run(client);
        ASSERT_NE(output.find("Uploading new file"), std::string::npos) << client.path << "\n" << output;
        for (const auto& file : kFiles)
            EXPECT_EQ(uploads(output, file), !rules.verdict(file, false).excluded())
                << client.path << ": " << file << "\n" << output;
    }

    std::string display_config(const Client& client) { return run(client, {"--display-config"}); }

    test_support::GraphService service;
    test_support::TempHome home;
    std::string sync_dir = home / "OneDrive";
    std::string config;
    std::vector<Client> clients;
};

// The toggle's rule at depth: the client shows it, skips that folder alone
// and syncs the rest; taken back, the file is what it was, byte for byte.
TEST_F(RealClientRules, ExcludingAFolderDeepDownSkipsThatFolderAndIncludingItRestoresTheFile)
{
    const std::string mine = "# my settings\nskip_file = \"~*|*.tmp\"\n\nskip_dir = \"Private\"\n";
    for (const Client& client : clients) {
        SCOPED_TRACE(client.path);
        test_support::write_file(config, mine);
        Exclusions exclusions;
        exclusions.set_series([&] { return client.series; });
        ASSERT_EQ(exclusions.set_excluded("Documents/Old", true), "");
        EXPECT_NE(display_config(client).find("= Private|/Documents/Old\n"), std::string::npos)
            << display_config(client);
        const SyncRules rules = exclusions.rules();
        EXPECT_TRUE(rules.verdict("Documents/Old/a.txt", false).by_parent);
        EXPECT_FALSE(rules.verdict("X/Documents/Old/d.txt", false).excluded());
        expect_agreement(client, rules);

        ASSERT_EQ(exclusions.set_excluded("Documents/Old", false), "");
        EXPECT_EQ(test_support::read_file(config), mine);
        expect_agreement(client, exclusions.rules());
    }
}

// The rules a user writes by hand, as each series reads them.
TEST_F(RealClientRules, EachSeriesSkipsWhatNimbrelSaysItSkips)
{
    const char* const configs[] = {
        "skip_dir = \"Old\"\n",
        "skip_dir = \"Documents/Old\"\n",
        "skip_dir = \"Old\"\nskip_dir_strict_match = \"true\"\n",
        "skip_dir = \"/Documents/Old\"\nskip_dir_strict_match = \"true\"\n",
    };
    for (const Client& client : clients)
        for (const char* text : configs) {
            SCOPED_TRACE(client.path + " with " + text);
            test_support::write_file(config, text);
            Exclusions exclusions;
            exclusions.set_series([&] { return client.series; });
            expect_agreement(client, SyncRules::from_config_report(display_config(client), client.series, std::nullopt));
            expect_agreement(client, exclusions.rules());
        }
}

// With a sync_list the toggle edits it; what the client then syncs is what
// Nimbrel says it syncs, and the list comes back as it was.
TEST_F(RealClientRules, WithASyncListTheToggleEditsTheList)
{
    const std::string list = "# what I sync\n/Documents\n/top.txt\n";
    const std::string list_file = home / ".config/onedrive/sync_list";
    for (const Client& client : clients) {
        SCOPED_TRACE(client.path);
        test_support::write_file(config, "");
        test_support::write_file(list_file, list);
        ::chmod(list_file.c_str(), 0640);
        Exclusions exclusions;
        exclusions.set_series([&] { return client.series; });
        expect_agreement(client, exclusions.rules());
        const Exclusions::Toggle toggle = exclusions.toggle_of("Documents/Old", true);
        EXPECT_TRUE(toggle.edits_sync_list);
        // What the client then does to Documents itself, said beforehand.
        EXPECT_EQ(toggle.also_leaves_out, client.series == ClientSeries::V2_5 ? "Documents" : "");
        ASSERT_EQ(exclusions.set_excluded("Documents/Old", true), "");
        EXPECT_EQ(test_support::read_file(list_file), "# what I sync\n!/Documents/Old\n/Documents\n/top.txt\n");
        EXPECT_NE(display_config(client).find("sync_list"), std::string::npos);
        expect_agreement(client, exclusions.rules());
        ASSERT_EQ(exclusions.set_excluded("Documents/Old", false), "");
        EXPECT_EQ(test_support::read_file(list_file), list);
        struct stat st {};
        ASSERT_EQ(::stat(list_file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

}  // namespace

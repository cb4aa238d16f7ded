// Two accounts side by side, each with its model and its stand-in client:
// their runs, their failures, their switches and their removal stay apart.
#include "core/accounts.h"
#include "core/activity_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <iterator>
#include <sys/stat.h>

#include "support/standin_client.h"
#include "support/test_support.h"

using test_support::file_exists;
using test_support::make_directories;
using test_support::read_file;
using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::TempHome;
using test_support::write_file;
using Phase = SyncState::Phase;

namespace {

// A process's command line as the kernel keeps it, word by word.
std::vector<std::string> command_line_of(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The value after `option`, or nullopt when the option is not there.
std::optional<std::string> option_value(const std::vector<std::string>& words, const std::string& option)
{
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == option)
            return words[i + 1];
    return std::nullopt;
}

bool alive(int pid) { return pid > 0 && !test_support::process_gone(pid); }

class TwoAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        first_folder = home / "OneDrive";
        work_folder = home / "OneDrive - work";
        work_config = home / ".config/onedrive-work";
        for (const auto& config : {home / ".config/onedrive", work_config}) {
            make_directories(config);
            // Signed in, and with a record of the folder.
            write_file(config + "/refresh_token", "token of " + config);
            write_file(config + "/items.sqlite3", "");
        }
        make_directories(first_folder);
        make_directories(work_folder);
        write_file(first_folder + "/mine.txt", "first");
        write_file(work_folder + "/report.txt", "work");
        {
            Settings settings;
            settings.set_sync_dir(first_folder);
            ASSERT_FALSE(settings.add_account({"work", work_config, work_folder}));
        }
        accounts = std::make_unique<Accounts>();
    }

    void TearDown() override
    {
        if (accounts) {
            bool ended = false;
            accounts->shut_down([&ended] { ended = true; });
            run_main_loop_until([&ended] { return ended; }, 15000);
        }
        client.kill_all();
        accounts.reset();
    }

    // The first run holds the work account's own steps; the first
    // account's monitor plays `first_steps`.
    void scenario(const std::string& first_steps, const std::string& work_steps)
    {
        client.scenario_file(R"({"runs": [{"when": ["--monitor", ")" + work_config + R"("], "steps": )" +
                             work_steps + R"(}, {"when": ["--monitor"], "steps": )" + first_steps + "}]}");
    }

    SyncModel& first() { return accounts->first(); }
    SyncModel& work() { return *accounts->find("work"); }

    void start_both()
    {
        first().supervisor().start(first().settings().sync_dir());
        work().supervisor().start(work().settings().sync_dir());
    }

    // The process id of the monitor whose command line holds `word`, or of
    // the one without --confdir for "".
    int monitor_of(const std::string& config_dir) const
    {
        for (const auto& e : client.events()) {
            if (e.event != "start" || e.args.find("--monitor") == std::string::npos)
                continue;
            const bool own = e.args.find("--confdir") != std::string::npos;
            if (config_dir.empty() ? !own : e.args.find(config_dir) != std::string::npos)
                return e.pid;
        }
        return 0;
    }

    bool wait_for(const std::function<bool()>& done) { return run_main_loop_until(done, 30000); }

    static constexpr const char* kSyncing =
        R"([{"lines": ["Starting a sync with Microsoft OneDrive"]}, {"wait": true}])";

    TempHome home;
    StandinClient client;
    std::string first_folder, work_folder, work_config;
    std::unique_ptr<Accounts> accounts;
};

TEST_F(TwoAccounts, TheSettingsBringBackBothAccountsEachWithItsOwnPlaces)
{
    ASSERT_EQ(accounts->models().size(), 2u);
    EXPECT_EQ(first().account_name(), "");
    EXPECT_EQ(first().client().config_dir(), "");
    EXPECT_EQ(first().settings().sync_dir(), first_folder);
    EXPECT_EQ(work().client().config_dir(), work_config);
    EXPECT_EQ(work().settings().sync_dir(), work_folder);
    EXPECT_EQ(work().service().unit(), "onedrive-work.service");
    EXPECT_EQ(first().service().unit(), "onedrive.service");
    EXPECT_EQ(accounts->find("school"), nullptr);
}

TEST_F(TwoAccounts, EachMonitorRunsWithItsOwnDirectoryAndFolder)
{
    scenario(kSyncing, kSyncing);
    start_both();
    ASSERT_TRUE(wait_for([&] { return monitor_of("") && monitor_of(work_config); }));
    ASSERT_TRUE(wait_for([&] {
        return first().supervisor().state().phase == Phase::Syncing &&
               work().supervisor().state().phase == Phase::Syncing;
    }));
    const auto first_words = command_line_of(monitor_of(""));
    const auto work_words = command_line_of(monitor_of(work_config));
    EXPECT_EQ(option_value(first_words, "--confdir"), std::nullopt) << "the first keeps the client's default";
    EXPECT_EQ(option_value(first_words, "--syncdir"), first_folder);
    EXPECT_EQ(option_value(work_words, "--confdir"), work_config);
    EXPECT_EQ(option_value(work_words, "--syncdir"), work_folder);
    // Neither takes the other's client for one syncing its own account.
    EXPECT_FALSE(first().supervisor().other_clients().is_running());
    EXPECT_FALSE(work().supervisor().other_clients().is_running());
}

TEST_F(TwoAccounts, AFailureInOneLeavesTheOtherSyncing)
{
    scenario(kSyncing, R"([{"print": "ERROR: the work account's token was refused\n"}, {"exit": 1}])");
    start_both();
    ASSERT_TRUE(wait_for([&] { return work().supervisor().state().phase == Phase::Error; }));
    ASSERT_TRUE(wait_for([&] { return first().supervisor().state().phase == Phase::Syncing; }));
    run_main_loop_until([] { return false; }, 500);
    EXPECT_EQ(first().supervisor().state().phase, Phase::Syncing);
    EXPECT_TRUE(first().supervisor().running());
    EXPECT_TRUE(alive(monitor_of("")));
    EXPECT_FALSE(work().supervisor().running());
}

TEST_F(TwoAccounts, PausingOneLeavesTheOtherRunning)
{
    scenario(kSyncing, kSyncing);
    start_both();
    ASSERT_TRUE(wait_for([&] { return alive(monitor_of("")) && alive(monitor_of(work_config)); }));
    ASSERT_TRUE(wait_for([&] { return work().intents().enabled(Intents::sync); }));
    const int first_pid = monitor_of("");
    const int work_pid = monitor_of(work_config);
    work().intents().set_sync(false);
    ASSERT_TRUE(wait_for([&] { return !alive(work_pid) && !work().supervisor().busy(); }));
    EXPECT_FALSE(work().settings().sync_enabled());
    EXPECT_TRUE(alive(first_pid));
    EXPECT_TRUE(first().supervisor().running());
    // The switch is the work account's alone, also for the next start.
    EXPECT_TRUE(Settings().sync_enabled());
    EXPECT_FALSE(Settings("work").sync_enabled());
}

TEST_F(TwoAccounts, RemovingOneLeavesTheOthersFilesTokenAndProcess)
{
    scenario(kSyncing, kSyncing);
    start_both();
    ASSERT_TRUE(wait_for([&] { return alive(monitor_of("")) && alive(monitor_of(work_config)); }));
    const int first_pid = monitor_of("");
    const int work_pid = monitor_of(work_config);
    std::vector<SyncModel*> removed;
    accounts->signal_removing().connect([&removed](SyncModel& model) { removed.push_back(&model); });
    SyncModel* work_model = &work();
    bool done = false;
    std::optional<SyncModel::RemovalNotice> notice;
    accounts->remove("work", true, [&](const auto& told) {
        notice = told;
        done = true;
    });
    ASSERT_TRUE(wait_for([&] { return done && !removed.empty(); }));
    EXPECT_FALSE(notice) << notice->text;
    EXPECT_EQ(removed, std::vector<SyncModel*>{work_model});
    EXPECT_TRUE(test_support::process_gone(work_pid));
    EXPECT_FALSE(file_exists(work_folder));
    EXPECT_FALSE(file_exists(work_config + "/refresh_token"));

    EXPECT_TRUE(alive(first_pid));
    EXPECT_TRUE(first().supervisor().running());
    EXPECT_EQ(read_file(first_folder + "/mine.txt"), "first");
    EXPECT_EQ(read_file(home / ".config/onedrive/refresh_token"), "token of " + (home / ".config/onedrive"));
    ASSERT_EQ(accounts->models().size(), 1u);
    EXPECT_EQ(accounts->find("work"), nullptr);
    // Gone from the settings too: the next start has the first alone.
    EXPECT_EQ(Settings().accounts().size(), 1u);
    EXPECT_EQ(Settings().sync_dir(), first_folder);
}

// The application exports the work account's intents as NAME.work: they
// follow its own (enabled, state) and act on it alone.
TEST_F(TwoAccounts, AFurtherAccountsIntentsAreExportedUnderItsName)
{
    std::map<std::string, Glib::RefPtr<Gio::SimpleAction>> exported;
    for (const auto& action : work().intents().exported())
        exported[action->get_name()] = action;
    for (const char* name : {"sync.work", "open-folder.work", "sync-entry.work", "show-error.work",
                             "remove-account.work"})
        EXPECT_EQ(exported.count(name), 1u) << name;
    for (const char* name : {"quit.work", "about.work", "autostart.work", "sync", "quit"})
        EXPECT_EQ(exported.count(name), 0u) << name;
    // The first account's are its own actions, under the names every surface knows.
    EXPECT_EQ(first().intents().exported(), first().intents().actions());
    // Within the account's own group the names stay bare, as its window looks them up.
    EXPECT_TRUE(work().intents().group()->has_action("sync"));

    scenario(kSyncing, kSyncing);
    start_both();
    ASSERT_TRUE(wait_for([&] { return alive(monitor_of("")) && alive(monitor_of(work_config)); }));
    const auto sync = exported.at("sync.work");
    ASSERT_TRUE(wait_for([&] { return sync->get_enabled() && sync->get_state_variant() &&
                                      Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(
                                          sync->get_state_variant()).get(); }));
    const int work_pid = monitor_of(work_config);
    sync->activate();
    ASSERT_TRUE(wait_for([&] { return !alive(work_pid) && !work().supervisor().busy(); }));
    EXPECT_FALSE(Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(sync->get_state_variant()).get());
    EXPECT_TRUE(first().supervisor().running());
    // A state asked for goes to the account's switch too.
    sync->change_state(Glib::Variant<bool>::create(true));
    ASSERT_TRUE(wait_for([&] { return work().supervisor().running(); }));
}

TEST_F(TwoAccounts, AnAddedAccountGetsAModelAndARefusedOneNone)
{
    std::vector<std::string> added;
    accounts->signal_added().connect([&added](SyncModel& model) { added.push_back(model.account_name()); });
    EXPECT_TRUE(accounts->add({"school", home / ".config/onedrive-school", work_folder + "/School"}));
    EXPECT_EQ(accounts->models().size(), 2u);
    ASSERT_FALSE(accounts->add({"school", home / ".config/onedrive-school", home / "OneDrive - school"}));
    EXPECT_EQ(added, std::vector<std::string>{"school"});
    ASSERT_NE(accounts->find("school"), nullptr);
    EXPECT_EQ(accounts->find("school")->client().config_dir(), home / ".config/onedrive-school");
    EXPECT_EQ(Accounts().models().size(), 3u);
}

// An addition the user did not finish forgets the account and nothing
// else: the directory may be one the user set up by hand.
TEST_F(TwoAccounts, ADroppedAccountLeavesItsDirectoryAsItWas)
{
    ASSERT_FALSE(accounts->add({"school", home / "by-hand", ""}));
    make_directories(home / "by-hand");
    write_file(home / "by-hand/refresh_token", "school token");
    write_file(home / "by-hand/config", "drive_id = \"b!abc\"\n");
    accounts->drop("school");
    ASSERT_TRUE(wait_for([&] { return accounts->find("school") == nullptr; }));
    EXPECT_EQ(read_file(home / "by-hand/refresh_token"), "school token");
    EXPECT_EQ(read_file(home / "by-hand/config"), "drive_id = \"b!abc\"\n");
    EXPECT_EQ(Settings().accounts().size(), 2u);
    EXPECT_NE(accounts->find("work"), nullptr);
}

ActivityEvent downloaded(const std::string& path, std::int64_t at)
{
    ActivityEvent event{};
    event.kind = ActivityEvent::Kind::Downloaded;
    event.path = path;
    event.unix_time = at;
    return event;
}

// Which account each merged event is of, and its path, newest first.
std::vector<std::pair<std::string, std::string>> merged(const ActivityFeed& feed)
{
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : feed.newest(100))
        found.emplace_back(entry.account->account_name(), entry.event->path);
    return found;
}

// The feed holds no copy: it merges the accounts' own logs when asked, passes
// on every account's new batches as they come (an account added later too)
// and lets go of a removed account before its model goes.
TEST_F(TwoAccounts, TheActivityFeedMergesFollowsAndLetsGoOfTheAccounts)
{
    first().activity().add({downloaded("a", 10), downloaded("c", 30)});
    work().activity().add({downloaded("b", 20)});
    ActivityFeed feed(*accounts);
    using Merged = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(merged(feed), (Merged{{"", "c"}, {"work", "b"}, {"", "a"}}));

    std::vector<std::pair<std::string, std::size_t>> heard;
    feed.signal_added.connect([&heard](SyncModel& account, const std::vector<ActivityEvent>& batch) {
        heard.emplace_back(account.account_name(), batch.size());
    });
    int changes = 0;
    feed.signal_accounts_changed.connect([&changes] { ++changes; });
    work().activity().add({downloaded("d", 40), downloaded("e", 41)});
    first().activity().add({downloaded("f", 42)});
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::size_t>>{{"work", 2}, {"", 1}}));
    EXPECT_EQ(merged(feed).front(), (std::pair<std::string, std::string>{"", "f"}));

    make_directories(home / ".config/onedrive-school");
    ASSERT_FALSE(accounts->add({"school", home / ".config/onedrive-school", home / "OneDrive - school"}));
    EXPECT_EQ(changes, 1);
    accounts->find("school")->activity().add({downloaded("g", 50)});
    EXPECT_EQ(heard.back(), (std::pair<std::string, std::size_t>{"school", 1}));
    EXPECT_EQ(merged(feed).front(), (std::pair<std::string, std::string>{"school", "g"}));
    EXPECT_EQ(feed.owner_of(work_folder + "/b"), &work());
    EXPECT_EQ(feed.owner_of(first_folder + "/a"), &first());
    // A folder whose name only begins like a sync folder's is not inside it.
    EXPECT_EQ(feed.owner_of(first_folder + "Elsewhere/a"), nullptr);

    // While the removal signal runs, the work account is no longer merged.
    std::vector<std::string> during_removal;
    accounts->signal_removing().connect([&](SyncModel&) {
        for (const auto& [account, path] : merged(feed))
            during_removal.push_back(account);
    });
    bool done = false;
    accounts->remove("work", false, [&done](const auto&) { done = true; });
    ASSERT_TRUE(wait_for([&] { return done && accounts->models().size() == 2; }));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(std::count(during_removal.begin(), during_removal.end(), "work"), 0);
    EXPECT_FALSE(during_removal.empty());
    EXPECT_EQ(feed.accounts().size(), 2u);
    for (const auto& [account, path] : merged(feed))
        EXPECT_NE(account, "work");
}

// Client options applied for the work account go to its own configuration
// file, as carefully as for the first (its comments and other lines kept,
// its mode kept); the first account's file stays byte for byte as it was.
TEST_F(TwoAccounts, AnAccountsClientOptionsGoToItsOwnConfigurationOnly)
{
    const std::string first_config = home / ".config/onedrive/config";
    const std::string own_config = work_config + "/config";
    const std::string first_text = "# the first account's\nmonitor_interval = \"300\"\nskip_dotfiles = \"false\"\n";
    write_file(first_config, first_text);
    write_file(own_config, "# work's own\nskip_file = \"~*\"\n");
    ASSERT_EQ(chmod(own_config.c_str(), 0640), 0);
    ASSERT_EQ(chmod(first_config.c_str(), 0600), 0);
    client.scenario_file(R"({"runs": [{"when": ["--version"], "steps": [{"print": "onedrive v2.5.4-1\n"}]}],
                             "default": {"steps": [{"exit": 0}]}})");
    bool known = false;
    work().client().when_version_known([&known] { known = true; });
    ASSERT_TRUE(wait_for([&known] { return known; }));

    const auto result = work().apply_client_options({{"monitor_interval", "600"}, {"skip_dotfiles", "true"}});
    ASSERT_TRUE(result.written) << result.error;
    EXPECT_EQ(read_file(own_config),
              "# work's own\nskip_file = \"~*\"\nmonitor_interval = \"600\"\nskip_dotfiles = \"true\"\n");
    struct stat own{};
    ASSERT_EQ(stat(own_config.c_str(), &own), 0);
    EXPECT_EQ(own.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(first_config), first_text);
    struct stat first_stat{};
    ASSERT_EQ(stat(first_config.c_str(), &first_stat), 0);
    EXPECT_EQ(first_stat.st_mode & 07777, 0600u);
}

}  // namespace

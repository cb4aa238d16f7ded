// The sync supervisor driven as the program drives it, with the stand-in
// client and no display: the states it announces, how it stops a client, and
// how it judges a run's end.
#include "core/sync_model.h"
#include "core/tray_look.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <unistd.h>

#include "support/big_delete_lines.h"
#include "support/failed_items_lines.h"
#include "support/log_capture.h"
#include "support/standin_client.h"
#include "support/test_support.h"

using test_support::json_string;
using test_support::process_gone;
using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::LogCapture;
using test_support::TempHome;
using Phase = SyncState::Phase;

namespace {

// Each test works on a real SyncModel and a scripted client process. The signals connected in
// SetUp append to the vectors below, and tests compare those records with the live state. Nothing
// arrives by itself: the supervisor's signals come while the main loop runs, so a test has to wait
// with wait_for or run_main_loop_until between an action and its later effects.
class Supervisor : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home / "OneDrive";
        test_support::make_directories(folder);
        // The client has a record of the folder: a resync could bring back
        // older versions.
        test_support::make_directories(home / ".config/onedrive");
        // An empty file will do, because its presence is what counts: with it a resync request
        // becomes a question, and the test that removes it gets the resync unasked.
        test_support::write_file(home / ".config/onedrive/items.sqlite3", "");
        model = std::make_unique<SyncModel>();
        // Connected before any start, so the record begins with the first state a test causes.
        // Each state is stored as a copy and stays as it was when announced.
        supervisor().signal_state_changed().connect([this](const SyncState& state) { states.push_back(state); });
        supervisor().signal_failed().connect([this](int code, const std::string& output) {
            failures.push_back({code, output});
        });
        supervisor().signal_sign_in_needed().connect([this] { ++sign_ins; });
        supervisor().signal_output().connect([this](const std::string& chunk) { chunks.push_back(chunk); });
    }

    // stop() only begins the end of a client, so the main loop has to run until busy() is false.
    // The result of that wait is ignored: after ten seconds kill_all ends what is left. The model
    // is destroyed here by hand because it is declared before the vectors its signals write to;
    // left to the destructor, it would outlive them.
    void TearDown() override
    {
        supervisor().stop();
        run_main_loop_until([this] { return !supervisor().busy(); }, 10000);
        client.kill_all();
        model.reset();
    }

    // The reference points into the current model. Once a test replaces the model, a reference
    // taken earlier is dead and the connections made in SetUp are gone with the old supervisor.
    SyncSupervisor& supervisor() { return model->supervisor(); }
    // The client's token: the intents that run a client need it.
    void sign_in()
    {
        test_support::make_directories(home / ".config/onedrive");
        test_support::write_file(home / ".config/onedrive/refresh_token", "token");
    }

    // A state can be announced several times within a phase, so neighbours with the same phase are
    // folded into one: Starting, Syncing, Syncing, UpToDate gives three entries. A phase that is
    // left and entered again is listed twice.
    std::vector<Phase> phases() const
    {
        std::vector<Phase> found;
        for (const auto& state : states)
            if (found.empty() || found.back() != state.phase)
                found.push_back(state.phase);
        return found;
    }

    // The pieces of the client's output as the supervisor read them.
    int chunks_starting_with(const std::string& start) const
    {
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // prefix test. Where a chunk begins depends on how the output was read, so this suits the
        // first text a run prints. Text that may follow other text in the same chunk needs
        // chunks_holding.
        return static_cast<int>(std::count_if(chunks.begin(), chunks.end(),
                                              [&](const std::string& chunk) { return chunk.rfind(start, 0) == 0; }));
    }
    int chunks_holding(const std::string& part) const
    {
        return static_cast<int>(std::count_if(chunks.begin(), chunks.end(), [&](const std::string& chunk) {
            return chunk.find(part) != std::string::npos;
        }));
    }

    // Gives back whether the condition came true before the time ran out, so a test that goes on
    // to use the result should assert it. The limit is generous because it costs time only when a
    // test fails.
    bool wait_for(const std::function<bool()>& done, int timeout_ms = 30000)
    {
        return run_main_loop_until(done, timeout_ms);
    }

    // The process ids of the run's client and of what it started.
    std::vector<int> client_processes() const
    {
        // The ids are in the order of the events, so the client, whose start comes before any
        // child of its own, is at index 0. The stop tests rely on that.
        std::vector<int> pids;
        for (auto& e : client.events()) {
            if (e.event == "start")
                pids.push_back(e.pid);
            if (e.event == "child")
                pids.push_back(e.child_pid);
        }
        return pids;
    }

    TempHome home;
    StandinClient client;
    std::string folder;
    // Held by pointer so that SetUp can build it after the files are in place, a test can swap it
    // for one with another client path, and TearDown can destroy it early.
    std::unique_ptr<SyncModel> model;
    std::vector<SyncState> states;
    std::vector<std::string> chunks;
    std::vector<std::pair<int, std::string>> failures;
    int sign_ins = 0;
};

// The client's output as one "print" step of the stand-in.
std::string printed(const char* output) { return R"({"print": )" + json_string(output) + "}"; }

// ---- a run's states

TEST_F(Supervisor, APassGoesFromStartingThroughSyncingToUpToDate)
{
    // The output is read a moment apart, in one piece: the client waits
    // until the test has seen the pass under way, or the three lines could
    // be read together and the pass shown only as done.
    const std::string go = home / "go";
    // The scenario holds the client between the second line and the completion line until the file
    // appears. The last step keeps it alive after the pass, as a monitor would be; without it the
    // run would end and running() could not be checked.
    client.scenario(R"([{"lines": ["Starting a sync with Microsoft OneDrive",
                                   "Uploading new file: Docs/plan.md ... done"]},
                        {"wait_for_file": ")" + go + R"("},
                        {"lines": ["Sync with Microsoft OneDrive is complete"]}, {"wait": true}])");
    // Taken before the start and in whole seconds. The pass can end within the same second, so the
    // check below has to accept an equal time.
    const auto before = std::time(nullptr);
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::Syncing; }));
    test_support::write_file(go, "");
    ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::UpToDate; }));
    // Comparing the whole list also shows that no other phase, such as an error, came in between.
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::Starting, Phase::Syncing, Phase::UpToDate}));
    ASSERT_TRUE(supervisor().state().last_pass_unix);
    EXPECT_GE(*supervisor().state().last_pass_unix, before);
    EXPECT_TRUE(supervisor().running());
    // The folder was given to start() and nowhere else, so this shows that start() stores it in
    // the settings.
    EXPECT_EQ(model->settings().sync_dir(), folder);
    EXPECT_TRUE(failures.empty());
}

TEST_F(Supervisor, AFailureIsAnErrorWithItsCodeAndOutput)
{
    client.scenario(R"([{"print": "ERROR: something\n"}, {"exit": 1}])");
    LogCapture err;
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return !failures.empty(); }));
    // The condition never holds, so this is a plain pause of 200 ms with the main loop running. A
    // failure reported twice would arrive in it, and the exact count below would catch it. The
    // same idiom serves throughout to show that something does not happen.
    run_main_loop_until([] { return false; }, 200);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, 1);
    EXPECT_NE(failures[0].second.find("ERROR: something"), std::string::npos);
    const SyncState& state = supervisor().state();
    EXPECT_EQ(state.phase, Phase::Error);
    EXPECT_EQ(state.exit_code, 1);
    // The message is made from the exit code, while client_error is taken from the output without
    // its "ERROR: " prefix and line end. The summary joins the two with a dash.
    EXPECT_EQ(state.message, "the client exited with code 1");
    EXPECT_EQ(state.client_error, "something");
    EXPECT_EQ(sync_state_summary(state), "Sync stopped: the client exited with code 1 \u2014 something");
    EXPECT_EQ(err.count("WARNING: Sync process exited with code 1"), 1);
    EXPECT_FALSE(supervisor().running());
    EXPECT_FALSE(supervisor().busy());
}

TEST_F(Supervisor, AMissingClientIsAFailureTheUserIsTold)
{
    // The path leads to no program, but stdbuf itself does start. The failure therefore comes as
    // an ordinary exit, with 127, its status for a command that is not found, and with its error
    // text as the output. Only the failure signal is connected again, since this test reads none
    // of the other records.
    model = std::make_unique<SyncModel>(client.directory() + "/no-such-client");
    model->supervisor().signal_failed().connect([this](int code, const std::string& output) {
        failures.push_back({code, output});
    });
    model->supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return !failures.empty(); }, 10000));
    EXPECT_EQ(model->supervisor().state().phase, Phase::Error);
    // stdbuf, which runs the client line-buffered, says what it could not run.
    EXPECT_EQ(failures[0].first, 127);
    EXPECT_NE(failures[0].second.find("no-such-client"), std::string::npos) << failures[0].second;
    EXPECT_FALSE(model->supervisor().running());
}

// The client would sync its own default folder with an empty --syncdir.
TEST_F(Supervisor, AnEmptyFolderStartsNoClient)
{
    client.scenario(R"([{"wait": true}])");
    // Set beforehand so that the check at the end means something: a start() that stored its empty
    // argument would wipe this folder.
    model->settings().set_sync_dir(folder);
    LogCapture err;
    supervisor().start("");
    // Gives a wrongly started client half a second to show up in the events.
    run_main_loop_until([] { return false; }, 500);
    EXPECT_TRUE(client.events().empty()) << "a client was started";
    EXPECT_EQ(supervisor().state().phase, Phase::Error);
    EXPECT_EQ(sync_state_summary(supervisor().state()), "Sync stopped: no sync folder is set");
    EXPECT_EQ(err.count("WARNING: No sync folder is set; the client is not started."), 1);
    EXPECT_EQ(model->settings().sync_dir(), folder) << "the folder set stays";
    EXPECT_FALSE(supervisor().running());
}

// A resync can bring back older versions of files: one the client asks for
// by itself waits for the user's word, in both exit codes and wordings.
TEST_F(Supervisor, AResyncRequestWaitsForTheUserThenRunsWithTheResyncOptions)
{
    // Both cases go through the same supervisor one after the other, so the second also shows that
    // an answered question leaves nothing behind that would suppress the next one.
    struct Case {
        const char* name;
        const char* output;
        int code;
    };
    const Case cases[] = {
        {"older exit code", "An application cache state issue has been detected where a --resync is required\n", 126},
        {"newer exit code", "An application configuration change has been detected where a --resync is required\n", 78},
    };
    // The resync is asked for through the intent here, which is not enabled without a token.
    sign_in();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the first round nothing runs and the stop has to be harmless. In the second it ends
        // the client that the first round's resync left waiting; the scenario must not change
        // while that client is still going away.
        supervisor().stop();
        ASSERT_TRUE(wait_for([&] { return !supervisor().busy(); }));
        client.kill_all();
        const std::size_t before = client.starts().size();
        // The first list of steps drives the plain run that asks, the second the run with the
        // resync options.
        client.scenario("[" + printed(c.output) + R"(, {"exit": )" + std::to_string(c.code) + "}]",
                        R"([{"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": true}])");
        supervisor().start(folder);
        ASSERT_TRUE(wait_for([&] { return is_resync_question(supervisor().state()); }));
        run_main_loop_until([] { return false; }, 500);
        // Still one start after the pause: the supervisor waits for the answer and does not resync
        // or retry by itself.
        EXPECT_EQ(client.starts().size(), before + 1);
        EXPECT_EQ(sync_state_summary(supervisor().state()),
                  "Sync stopped: the client needs to rebuild its record of the folder");
        EXPECT_TRUE(model->intents().enabled(Intents::resync_now));
        EXPECT_TRUE(failures.empty());

        model->intents().activate(Intents::resync_now);
        ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::UpToDate; }));
        auto starts = client.starts();
        ASSERT_EQ(starts.size(), before + 2);
        EXPECT_EQ(starts[before].args.find("--resync"), std::string::npos);
        EXPECT_NE(starts[before + 1].args.find("\"--resync\", \"--resync-auth\""), std::string::npos);
        // The answer uses up the question. With no question open a second resync is refused, both
        // directly and through the intent, so a repeated click cannot start another one.
        EXPECT_FALSE(supervisor().resync_now());
        EXPECT_FALSE(model->intents().enabled(Intents::resync_now));
    }
}

// The real 2.5 client's first run with a configuration asks for a resync
// before it has written any record of the folder: nothing older can come
// back, so nothing is asked.
TEST_F(Supervisor, AResyncBeforeTheClientHasARecordRunsUnasked)
{
    // The model already exists when the file goes, so the supervisor has to look for the record
    // when the client asks and not once at its construction.
    std::remove((home / ".config/onedrive/items.sqlite3").c_str());
    client.scenario(R"([{"print": "An application configuration change has been detected where a --resync is required\n"},
                        {"exit": 126}])",
                    R"([{"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": true}])");
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::UpToDate; }));
    const auto starts = client.starts();
    // The plain run and the resync run, with no call to resync_now() in between.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[1].args.find("\"--resync\", \"--resync-auth\""), std::string::npos);
    EXPECT_TRUE(failures.empty());
}

TEST_F(Supervisor, AResyncRunThatAsksAgainIsAFailure)
{
    // Both runs get the same steps, so the run that already has the resync options asks for a
    // resync as well. Putting the question again would let question and resync follow each other
    // without end, so the second request has to count as a failure.
    const char* asks = R"([{"print": "A database consistency issue has been caught. A --resync is needed to rebuild the database.\n"},
                           {"exit": 255}])";
    client.scenario(asks, asks);
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return is_resync_question(supervisor().state()); }));
    ASSERT_TRUE(supervisor().resync_now());
    ASSERT_TRUE(wait_for([&] { return !failures.empty(); }));
    EXPECT_EQ(client.starts().size(), 2u);
    EXPECT_EQ(failures[0].first, 255);
    // The failed resync must not leave the question open, or the user could answer it once more.
    EXPECT_FALSE(is_resync_question(supervisor().state()));
}

// ---- the client's refusal to delete many items online

struct BigDeleteCase {
    const char* name;
    const char* output;
    int code;
    // The value expected in the state's big_delete_items. It is 4 for the newer lines and -1 for
    // the older ones; the summary reads the same in both cases.
    long items;
};

// The fixture is already a ::testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class SupervisorBigDelete : public Supervisor, public ::testing::WithParamInterface<BigDeleteCase> {};

// The stop is checked twice, as soon as it appears and again after the pause, because a retry that
// replaced the state a moment later would go unseen by a single look. The exit code alone cannot
// tell this stop from a failure: the newer case ends with 1, the same code as an ordinary error.
TEST_P(SupervisorBigDelete, IsAStopOfItsOwnThatNothingRetries)
{
    sign_in();
    const BigDeleteCase& c = GetParam();
    client.scenario("[" + printed(c.output) + R"(, {"exit": )" + std::to_string(c.code) + "}]");
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return is_big_delete_stop(supervisor().state()); }));
    // Long enough for a retry, a resync (which the client's advice names)
    // or the network wait to start a client.
    run_main_loop_until([] { return false; }, 1500);
    const SyncState& state = supervisor().state();
    EXPECT_TRUE(is_big_delete_stop(state));
    EXPECT_EQ(state.exit_code, c.code);
    EXPECT_EQ(state.big_delete_items, c.items);
    EXPECT_EQ(state.big_delete_path, "Projects");
    EXPECT_EQ(sync_state_summary(state), "Sync stopped: many files would be deleted online");
    // A retry of any kind would have added a second start.
    EXPECT_EQ(client.starts().size(), 1u);
    // No failure: its dialog would show the client's raw output instead.
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(supervisor().running());
    // The two answers the user can give are both on offer while the stop stands.
    EXPECT_TRUE(model->intents().enabled(Intents::allow_deletion));
    EXPECT_TRUE(model->intents().enabled(Intents::keep_stopped));
}

// The last argument turns the name field into the end of the test's name, for example
// BothSeries/SupervisorBigDelete.IsAStopOfItsOwnThatNothingRetries/Newer. GoogleTest wants these
// names unique and made of letters and digits, so a new case needs a name without spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(BothSeries, SupervisorBigDelete,
                         ::testing::Values(BigDeleteCase{"Newer", big_delete_lines::stop_25, 1, 4},
                                           BigDeleteCase{"Older", big_delete_lines::stop_24, 255, -1}),
                         [](const auto& info) { return info.param.name; });

// The first monitor run stops at the deletion; the forced run deletes and
// exits 0; the monitor after it waits.
std::string stop_then_force_scenario(const char* forced_steps)
{
    // The runs are matched by their arguments. The first monitor takes the first entry, which is
    // then used up by its "times": 1; the forced run takes the second; the next monitor falls
    // through to the third. The limited entry has to stand before the unlimited one, or the stop
    // would never be played.
    return R"({"runs": [{"when": ["--monitor"], "times": 1, "steps": [)" + printed(big_delete_lines::stop_25) +
           R"(, {"exit": 1}]},
                        {"when": ["--force"], "steps": )" + forced_steps + R"(},
                        {"when": ["--monitor"], "steps": [{"print": "Sync with Microsoft OneDrive is complete\n"},
                                                          {"wait": true}]}]})";
}

// The search includes the quotes around the argument, so a longer option that merely begins with
// --force is not counted. Each comparison adds 0 or 1.
int forced_runs(const std::vector<test_support::ClientEvent>& starts)
{
    int n = 0;
    for (const auto& start : starts)
        n += start.args.find("\"--force\"") != std::string::npos;
    return n;
}

TEST_F(Supervisor, AllowingTheDeletionRunsExactlyOneForcedSyncThenTheMonitor)
{
    sign_in();
    client.scenario_file(stop_then_force_scenario(
        R"([{"print": "Deleting item from Microsoft OneDrive: Projects\n"}, {"exit": 0}])"));
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return is_big_delete_stop(supervisor().state()); }));
    // Nothing has been forced before the user's word.
    EXPECT_EQ(forced_runs(client.starts()), 0);

    // The two calls follow each other without the main loop running in between, so the permission
    // has to be spent inside the first call and not when the forced run starts or ends.
    EXPECT_TRUE(model->allow_big_delete());
    // Asked again at once (a second click, a bus call): the permission is
    // gone with the stop it answered.
    EXPECT_FALSE(model->allow_big_delete());
    EXPECT_FALSE(model->intents().enabled(Intents::allow_deletion));
    // The forced run prints no completion line, so this phase is expected from the monitor that
    // follows it. The order of the three starts is monitor, forced sync, monitor.
    ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::UpToDate; }));
    const auto starts = client.starts();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(forced_runs(starts), 1);
    // One sync of the folder, never a monitor with --force.
    EXPECT_NE(starts[1].args.find(R"("--sync", "--force", "--syncdir", )" + json_string(folder)), std::string::npos)
        << starts[1].args;
    EXPECT_EQ(starts[1].args.find("--monitor"), std::string::npos);
    EXPECT_NE(starts[2].args.find("--monitor"), std::string::npos);
    // The permission covers one run: if the option carried over to the monitor, later deletions
    // would go through without a question.
    EXPECT_EQ(starts[2].args.find("--force"), std::string::npos);
    EXPECT_TRUE(supervisor().running());
    EXPECT_TRUE(failures.empty());
}

TEST_F(Supervisor, AForcedRunThatFailsIsAFailureAndStartsNoMonitor)
{
    sign_in();
    client.scenario_file(stop_then_force_scenario(R"([{"print": "ERROR: stand-in failure\n"}, {"exit": 1}])"));
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return is_big_delete_stop(supervisor().state()); }));
    ASSERT_TRUE(model->allow_big_delete());
    ASSERT_TRUE(wait_for([&] { return !failures.empty(); }));
    // Leaves time for a monitor to start after the failed forced run; it would be the third entry
    // in the starts.
    run_main_loop_until([] { return false; }, 500);
    EXPECT_EQ(client.starts().size(), 2u);
    EXPECT_EQ(supervisor().state().phase, Phase::Error);
    EXPECT_FALSE(is_big_delete_stop(supervisor().state()));
    // The failure has replaced the stop, so there is nothing left to allow. A new permission takes
    // a new stop.
    EXPECT_FALSE(model->allow_big_delete());
}

// The permission is tried in three situations without a stop: before any run, during a healthy run
// and after an ordinary failure. It is refused in each, and no start carries --force at the end.
TEST_F(Supervisor, NothingIsForcedWithoutTheStop)
{
    sign_in();
    client.scenario(R"([{"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": true}])");
    EXPECT_FALSE(model->allow_big_delete());
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::UpToDate; }));
    EXPECT_FALSE(model->allow_big_delete());
    EXPECT_FALSE(model->intents().enabled(Intents::allow_deletion));
    // A failure of another kind neither.
    supervisor().stop();
    // The old client has to be gone before the scenario is changed and the next one started.
    ASSERT_TRUE(wait_for([&] { return !supervisor().busy(); }));
    client.scenario(R"([{"print": "ERROR: something\n"}, {"exit": 1}])");
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return !failures.empty(); }));
    EXPECT_FALSE(model->allow_big_delete());
    EXPECT_EQ(forced_runs(client.starts()), 0);
}

TEST_F(Supervisor, KeepingSyncStoppedSwitchesItOff)
{
    sign_in();
    client.scenario("[" + printed(big_delete_lines::stop_24) + R"(, {"exit": 255}])");
    // Switched on first, so that finding it off below is the work of the intent and not a default.
    model->settings().set_sync_enabled(true);
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return is_big_delete_stop(supervisor().state()); }));
    model->intents().activate(Intents::keep_stopped);
    // Checked right after the intent, with no main loop in between: the state changes at once.
    EXPECT_EQ(supervisor().state().phase, Phase::Paused);
    EXPECT_FALSE(model->settings().sync_enabled());
    EXPECT_FALSE(model->intents().enabled(Intents::allow_deletion));
    EXPECT_FALSE(model->allow_big_delete());
    run_main_loop_until([] { return false; }, 500);
    EXPECT_EQ(client.starts().size(), 1u);
}

// ---- passes that end with failed items

struct FailedPassCase {
    const char* name;
    const char* pass;
    const char* clean_pass;
    // Expected both in the state and in the notice. In the two cases it equals the number of
    // kinds, 3 and 2, since each failed item gives one activity event.
    long count;
    const char* summary;
    // The expected upload and download failures, in the order in which the activity reports them.
    std::vector<ActivityEvent::Kind> kinds;
};

class SupervisorFailedItems : public Supervisor, public ::testing::WithParamInterface<FailedPassCase> {};

// The same failed pass twice, then a clean one: the state counts them each
// time, the activity and the notice come once.
TEST_P(SupervisorFailedItems, AreCountedInTheStateAndToldOncePerChange)
{
    const FailedPassCase& c = GetParam();
    // Two files serve as gates. The client holds after the first failed pass until "again" exists,
    // and after the second until "clean" exists, so the passes cannot run into each other and each
    // can be judged alone.
    const std::string again = home / "again";
    const std::string clean = home / "clean";
    client.scenario("[" + printed(c.pass) + R"(, {"wait_for_file": )" + json_string(again) + "}, " + printed(c.pass) +
                    R"(, {"wait_for_file": )" + json_string(clean) + "}, " + printed(c.clean_pass) +
                    R"(, {"wait": true}])");
    std::vector<FailedItems::Pass> told;
    supervisor().signal_new_failed_items().connect([&](const FailedItems::Pass& pass) { told.push_back(pass); });
    // The second pass changes nothing that could be waited for, so its end is found by the amount
    // of text: if a pass is n characters long, the second has been read whole once 2n have
    // arrived.
    std::string read;
    supervisor().signal_output().connect([&](const std::string& chunk) { read += chunk; });
    std::vector<ActivityEvent> failed_events;
    supervisor().signal_events().connect([&](const std::vector<ActivityEvent>& events) {
        for (const auto& e : events)
            if (e.kind == ActivityEvent::Kind::UploadFailed || e.kind == ActivityEvent::Kind::DownloadFailed)
                failed_events.push_back(e);
    });
    supervisor().start(folder);
    // The count may be known before the phase changes, so the two are waited for one after the
    // other before the summary is compared.
    ASSERT_TRUE(wait_for([&] { return supervisor().state().failed_items == c.count; }));
    ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::UpToDate; }));
    EXPECT_EQ(sync_state_summary(supervisor().state()), c.summary);
    // The tray has to say the same as the state's own summary.
    EXPECT_EQ(tray_look(supervisor().state(), 0).summary, c.summary);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].count, c.count);
    std::vector<ActivityEvent::Kind> kinds;
    for (const auto& e : failed_events)
        kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(supervisor().failed_items().items.size(), c.kinds.size());

    test_support::write_file(again, "");
    // The second pass read whole.
    ASSERT_TRUE(wait_for([&] { return read.size() >= 2 * std::string(c.pass).size(); }));
    // The same items failed again: no second notice and no new events, while the count in the
    // state still stands.
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(failed_events.size(), c.kinds.size());
    EXPECT_EQ(supervisor().state().failed_items, c.count);

    test_support::write_file(clean, "");
    // A clean pass sets the count back to 0, and with it the summary loses its addition. It sends
    // no notice of its own.
    ASSERT_TRUE(wait_for([&] { return supervisor().state().failed_items == 0; }));
    EXPECT_EQ(sync_state_summary(supervisor().state()), "Up to date");
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(failures.empty());
}

INSTANTIATE_TEST_SUITE_P(
    BothSeries, SupervisorFailedItems,
    ::testing::Values(
        FailedPassCase{"Newer", failed_items_lines::failed_pass_25, "Sync with Microsoft OneDrive is complete\n", 3,
                       "Up to date, 3 items failed",
                       {ActivityEvent::Kind::DownloadFailed, ActivityEvent::Kind::DownloadFailed,
                        ActivityEvent::Kind::DownloadFailed}},
        FailedPassCase{"Older", failed_items_lines::failed_pass_24,
                       "Starting a sync with OneDrive\nSync with OneDrive is complete\n", 2,
                       "Up to date, 2 items failed",
                       {ActivityEvent::Kind::DownloadFailed, ActivityEvent::Kind::UploadFailed}}),
    [](const auto& info) { return info.param.name; });

// ---- a resync after the user's own exclusion change

struct OwnResyncCase {
    const char* name;
    // Decides how the second run comes about: through a changed exclusion, or through a plain stop
    // and start.
    bool exclusion_changed;
    const char* asks;
    // Started without a question (and noted as the user's own), or asked.
    bool unasked;
};

class SupervisorOwnResync : public Supervisor, public ::testing::WithParamInterface<OwnResyncCase> {};

// The first run syncs; the second (after the change, or a restart) asks for
// a resync; the resync run waits. Only the user's own change resyncs
// without a question, and the activity says so.
TEST_P(SupervisorOwnResync, SaysWhoseResyncItIs)
{
    const OwnResyncCase& c = GetParam();
    sign_in();
    test_support::make_directories(folder + "/Docs");
    // The --resync entry stands first, so a resync run takes it even if its arguments hold
    // --monitor as well. The first monitor then plays the healthy run and the second asks for the
    // resync and exits.
    client.scenario_file(R"({"runs": [{"when": ["--resync"], "steps": [{"wait": true}]},
                                      {"when": ["--monitor"], "times": 1, "steps": [
                                          {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": true}]},
                                      {"when": ["--monitor"], "steps": [)" + printed(c.asks) + R"(, {"exit": 126}]}]})");
    // All three kinds of resync event are collected, so the comparison with a single expected kind
    // also fails if another kind was reported besides it.
    std::vector<ActivityEvent::Kind> resyncs;
    supervisor().signal_events().connect([&](const std::vector<ActivityEvent>& events) {
        for (const auto& e : events)
            if (e.kind == ActivityEvent::Kind::Resync || e.kind == ActivityEvent::Kind::ResyncAfterExclusion ||
                e.kind == ActivityEvent::Kind::ResyncAsked)
                resyncs.push_back(e.kind);
    });
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::UpToDate; }));
    if (c.exclusion_changed) {
        // An empty string means that the change was accepted. No start follows here, because the
        // supervisor restarts the client by itself after an exclusion change.
        ASSERT_EQ(model->exclusions().set_excluded("Docs", true), "");
    } else {
        // The start comes while the stop is still pending and is carried out once the first client
        // has gone.
        supervisor().stop();
        supervisor().start(folder);
    }
    if (c.unasked) {
        // The third start is the resync, reached without any call that answers a question.
        ASSERT_TRUE(wait_for([&] { return client.starts().size() == 3; }));
        EXPECT_NE(client.starts()[2].args.find("--resync"), std::string::npos);
        EXPECT_EQ(resyncs, std::vector<ActivityEvent::Kind>{ActivityEvent::Kind::ResyncAfterExclusion});
        return;
    }
    ASSERT_TRUE(wait_for([&] { return is_resync_question(supervisor().state()); }));
    run_main_loop_until([] { return false; }, 500);
    // The healthy run and the one that asked. The resync would be the third and has to wait.
    EXPECT_EQ(client.starts().size(), 2u);
    EXPECT_EQ(resyncs, std::vector<ActivityEvent::Kind>{ActivityEvent::Kind::ResyncAsked});
}

// Two things must come together for a resync without a question: the user's own exclusion change
// and the client's wording about a changed configuration. The first case has both; the second
// lacks the change and the third has the other wording, so both of those ask.
INSTANTIATE_TEST_SUITE_P(
    Causes, SupervisorOwnResync,
    ::testing::Values(
        OwnResyncCase{"AfterTheExclusionChange", true,
                      "An application configuration change has been detected where a --resync is required\n",
                      true},
        OwnResyncCase{"WithoutAChangeOfNimbrels", false,
                      "An application configuration change has been detected where a --resync is required\n",
                      false},
        // The change was the user's, the client's reason is another.
        OwnResyncCase{"ForAnotherReason", true,
                      "An application cache state issue has been detected where a --resync is required\n",
                      false}),
    [](const auto& info) { return info.param.name; });

TEST_F(Supervisor, ASignInThatIsNoLongerAcceptedHandsOverToTheSignIn)
{
    // The exit code is 1, as for an ordinary failure, so the text has to decide. It must lead to
    // the sign-in signal once and to no failure.
    client.scenario(R"([{"print": "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.\n"},
                        {"exit": 1}])");
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return sign_ins == 1; }));
    EXPECT_EQ(supervisor().state().phase, Phase::SignedOut);
    EXPECT_EQ(sync_state_summary(supervisor().state()), "Not signed in");
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(supervisor().running());
}

TEST_F(Supervisor, TheSwitchPausesAndResumes)
{
    client.scenario(R"([{"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": true}])");
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::UpToDate; }));
    // The phase, running() and the setting change inside the call. The client itself ends later,
    // which is why the test waits for busy() before it switches on again.
    supervisor().set_enabled(false);
    EXPECT_EQ(supervisor().state().phase, Phase::Paused);
    EXPECT_FALSE(supervisor().running());
    EXPECT_FALSE(model->settings().sync_enabled());
    ASSERT_TRUE(wait_for([&] { return !supervisor().busy(); }));
    // No folder is passed: the supervisor resumes with the one it was started with.
    supervisor().set_enabled(true);
    EXPECT_TRUE(model->settings().sync_enabled());
    ASSERT_TRUE(wait_for([&] { return client.starts().size() == 2; }));
    ASSERT_TRUE(wait_for([&] { return supervisor().state().phase == Phase::UpToDate; }));
}

TEST_F(Supervisor, SwitchingOffWhileStartingStartsNothing)
{
    client.scenario(R"([{"print": "running\n"}, {"wait": true}])");
    supervisor().start(folder);
    // The main loop has not run since start(), so the switch has to withdraw a start that is still
    // pending. The pause that follows would show a client launched late.
    supervisor().set_enabled(false);
    run_main_loop_until([] { return false; }, 1000);
    EXPECT_TRUE(client.starts().empty());
    EXPECT_FALSE(supervisor().running());
    EXPECT_EQ(supervisor().state().phase, Phase::Paused);
}

TEST_F(Supervisor, ASecondStartRequestStartsNothing)
{
    client.scenario(R"([{"print": "running\n"}, {"wait": true}])");
    LogCapture out;
    // The request is repeated in two situations, while the first start is still pending and once
    // the client is known to run from its output. Both repeats are logged and ignored, so the
    // count goes from 1 to 2 and one client is started.
    supervisor().start(folder);
    supervisor().start(folder);
    EXPECT_EQ(out.count("DEBUG: Sync already running or starting, ignoring"), 1);
    ASSERT_TRUE(wait_for([&] { return chunks_starting_with("running") == 1; }));
    supervisor().start(folder);
    EXPECT_EQ(out.count("DEBUG: Sync already running or starting, ignoring"), 2);
    run_main_loop_until([] { return false; }, 300);
    EXPECT_EQ(client.starts().size(), 1u);
}

// ---- stopping

struct StopCase {
    const char* name;
    const char* steps;
    // Turns on the extra check that the client is left alive for a while after the stop.
    bool ignores_sigterm;
};

class SupervisorStop : public Supervisor, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SupervisorStop, EndsTheClientAndEverythingItStartedWithoutAFailure)
{
    client.scenario(GetParam().steps);
    LogCapture out;
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return chunks_starting_with("running") == 1; }));
    // Taken once "running" has been read. The scenario that spawns a child does so before it
    // prints, so the child's id is already among the events.
    const std::vector<int> pids = client_processes();

    // running() and busy() part ways here: the first says whether a run is wanted, the second
    // whether a process still has to go. Code that must not meet the old client has to wait for
    // busy().
    supervisor().stop();
    EXPECT_FALSE(supervisor().running()) << "a stop is at once no longer running";
    EXPECT_TRUE(supervisor().busy()) << "but the client has until it is gone";
    if (GetParam().ignores_sigterm) {
        // The client had its chance to save its state before it was killed.
        run_main_loop_until([] { return false; }, 1000);
        EXPECT_FALSE(process_gone(pids[0]));
    }
    // A client that ignores SIGTERM was still alive a second after the stop, so this limit has to
    // cover the whole grace period and the kill after it.
    ASSERT_TRUE(wait_for([&] { return out.count("OneDrive sync process stopped.") == 1; }, 10000));
    for (int pid : pids)
        EXPECT_TRUE(wait_for([&] { return process_gone(pid); }, 10000)) << "process " << pid << " still runs";
    EXPECT_FALSE(supervisor().busy());
    EXPECT_TRUE(failures.empty());
    // A client that answers SIGTERM with exit code 0 still counts as stopped; its end must not be
    // logged as a clean exit as well.
    EXPECT_EQ(out.count("exited cleanly"), 0);
    EXPECT_EQ(client.starts().size(), 1u);
}

// Where a case sets on_sigterm, that step stands before the print, so the handling is in place by
// the time the test sees "running" and calls stop().
INSTANTIATE_TEST_SUITE_P(
    Stops, SupervisorStop,
    ::testing::Values(StopCase{"Waiting", R"([{"print": "running\n"}, {"wait": true}])", false},
                      StopCase{"IgnoresSigterm", R"([{"on_sigterm": "ignore"}, {"print": "running\n"}, {"wait": true}])",
                               true},
                      StopCase{"StartedAChild", R"([{"spawn_child": true}, {"print": "running\n"}, {"wait": true}])",
                               false},
                      StopCase{"ExitsCleanlyOnSigterm",
                               R"([{"on_sigterm": {"print": "Received termination signal\n", "exit": 0}},
                                   {"print": "running\n"}, {"wait": true}])",
                               false}),
    [](const auto& info) { return info.param.name; });

TEST_F(Supervisor, ACleanStopLetsTheClientSayGoodbye)
{
    client.scenario(R"([{"on_sigterm": {"print": "Received termination signal\n", "exit": 0}},
                        {"print": "running\n"}, {"wait": true}])");
    LogCapture out;
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return chunks_starting_with("running") == 1; }));
    supervisor().stop();
    ASSERT_TRUE(wait_for([&] { return !supervisor().busy(); }, 10000));
    bool exited_on_sigterm = false;
    for (auto& e : client.events())
        exited_on_sigterm |= e.event == "exit";
    EXPECT_TRUE(exited_on_sigterm) << "the client was killed before it could end by itself";
}

TEST_F(Supervisor, AStartWhileAStopIsPendingWaitsForTheStoppedClient)
{
    // Ignoring SIGTERM keeps the first client alive well past the stop, so the next start is
    // certain to fall into the time in which the stop is pending.
    client.scenario(R"([{"on_sigterm": "ignore"}, {"print": "running\n"}, {"wait": true}])");
    LogCapture out;
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return chunks_starting_with("running") == 1; }));
    const int first = client.starts()[0].pid;
    supervisor().stop();
    supervisor().start(folder);
    // The new run counts as running from the request on, although its client is not launched until
    // the first has gone.
    EXPECT_TRUE(supervisor().running());
    // The limit is longer than for a stop alone, as the first client has to be given up and killed
    // before the second can start.
    ASSERT_TRUE(wait_for([&] { return client.starts().size() == 2; }, 15000));
    EXPECT_TRUE(process_gone(first)) << "two clients ran at once";
    EXPECT_EQ(out.count("OneDrive sync process stopped."), 1);
}

TEST_F(Supervisor, AStoppedRunsUnfinishedLineIsNotJoinedToTheNextRun)
{
    // The first run ends in "Sync with Microsoft OneDrive is com" without a line end, and the
    // second begins with "plete". Joined, they would read as the completion line and show UpToDate
    // for a pass that never finished, so the half line has to be dropped between runs.
    client.scenario_file(R"({"runs": [
        {"when": ["--monitor"], "times": 1, "steps": [{"print": "running\nSync with Microsoft OneDrive is com"}, {"wait": true}]},
        {"when": ["--monitor"], "steps": [{"print": "plete\n"}, {"wait": true}]}]})");
    LogCapture out;
    supervisor().start(folder);
    // The half line may arrive in the same chunk as "running", so it is looked for anywhere in a
    // chunk. Stopping before it was read would leave nothing that could be joined.
    ASSERT_TRUE(wait_for([&] { return chunks_holding("is com") == 1; }));
    supervisor().stop();
    supervisor().start(folder);
    ASSERT_TRUE(wait_for([&] { return chunks_starting_with("plete") == 1; }, 15000));
    run_main_loop_until([] { return false; }, 300);
    EXPECT_NE(supervisor().state().phase, Phase::UpToDate);
}

// ---- the last words, however the end and the output interleave

TEST_F(Supervisor, TheLastWriteIsAlwaysJudged)
{
    // Most of the output is still in the pipe when the exit is known; only
    // its very end asks for the resync.
    std::string last_write;
    // Each line has 45 characters, so 1300 of them make 58500, and the request adds 83 for 58583.
    // That stays below the 65536 bytes a Linux pipe holds by default, so the client can write
    // everything and exit before the supervisor has read any of it.
    for (int i = 0; i < 1300; ++i)
        last_write += "Uploading new file: Docs/report.txt ... done\n";
    last_write += "An application configuration change has been detected where a --resync is required\n";
    client.scenario("[{\"print\": " + json_string(last_write) + "}, {\"exit\": 126}]");
    LogCapture out;
    // Whether the exit or the last of the output is noticed first varies from run to run, so one
    // good result would prove little.
    const int attempts = 25;
    // The waits in the loop also end on a failure, so an exit judged without its last line ends
    // the test at the next assertion and not after the full time limit.
    for (int i = 1; i <= attempts; ++i) {
        supervisor().start(folder);
        // Read as the request it is; answered, the resync runs.
        ASSERT_TRUE(wait_for([&] { return is_resync_question(supervisor().state()) || !failures.empty(); }))
            << "attempt " << i;
        // Called on the supervisor directly and not through the intent, so this test needs no
        // token.
        ASSERT_TRUE(supervisor().resync_now()) << "attempt " << i;
        ASSERT_TRUE(wait_for([&] {
            return out.count("OneDrive sync process exited cleanly.") == i || !failures.empty();
        })) << "attempt " << i;
        ASSERT_TRUE(failures.empty()) << "attempt " << i;
        auto all = client.starts();
        // Each attempt adds a plain run and a resync run. In the third attempt there are 6 starts,
        // with the plain one at index 4 and the resync at index 5.
        ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * i));
        EXPECT_EQ(all[2 * i - 2].args.find("--resync"), std::string::npos);
        EXPECT_NE(all[2 * i - 1].args.find("\"--resync\", \"--resync-auth\""), std::string::npos);
    }
    // One question for each attempt: no request was missed and none was read twice.
    EXPECT_EQ(out.count("DEBUG: Resync required; asking the user first."), attempts);
}

TEST_F(Supervisor, AnEndIsJudgedEvenWhileSomethingStillHoldsTheOutput)
{
    // The detached child keeps the pipe open after the client has gone: end
    // of file never comes, and the exit must be judged all the same.
    client.scenario(R"([{"spawn_child": "detached"}, {"print": "ERROR: gone\n"}, {"exit": 1}])");
    supervisor().start(folder);
    // A supervisor that waited for the end of the output before judging the exit would stay here
    // until the time limit.
    ASSERT_TRUE(wait_for([&] { return failures.size() == 1; }));
    EXPECT_FALSE(supervisor().running());
}

}  // namespace

// The model's intents driven as every surface drives them, through their
// actions, with the stand-in client and no display: which of them the model
// allows in each of its states, what activating them does, and the account
// removal the window's questions end in.
#include "core/sync_model.h"

#include <giomm/simpleactiongroup.h>
#include <glibmm/variant.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/standin_client.h"
#include "support/test_support.h"

using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::TempHome;
using Phase = SyncState::Phase;

namespace {

// The intents a model state decides about, and whether each is enabled.
using Enabled = std::map<std::string, bool>;

// A pass that completes, then a client that waits; a one-off sync that takes a second.
constexpr const char* kScenario = R"({"runs": [
    {"when": ["--version"], "steps": [{"print": "onedrive v2.5.11\n"}]},
    {"when": ["--single-directory"], "steps": [{"sleep": 1}]},
    {"when": ["--monitor"], "steps": [{"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": true}]}
  ], "default": {"steps": [{"exit": 0}]}})";

// SetUp prepares the disk and the client's script but no model. Each test first chooses its
// starting state with sign_in() and the argument of make_model(), then activates intents and
// compares the settings, the client's files and the recorded starts. Work that involves a client
// process ends through the main loop, so tests wait for it.
class IntentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home / "OneDrive";
        test_support::make_directories(folder + "/Docs");
        test_support::make_directories(home / ".config/onedrive");
        client.scenario_file(kScenario);
    }

    void TearDown() override
    {
        // A test that resets its model in a loop ends without one. Otherwise both the monitor and
        // a one-off sync are waited out before the clients are killed and the model goes.
        if (model) {
            model->supervisor().stop();
            run_main_loop_until([this] { return !model->supervisor().busy() && !model->entry_sync().busy(); }, 10000);
        }
        client.kill_all();
        model.reset();
    }

    // Call it before make_model(), so that the model finds the token when it is constructed.
    void sign_in() { test_support::write_file(home / ".config/onedrive/refresh_token", "token"); }

    // With false no settings are written, but a file from an earlier model would stay; a test that
    // builds several models has to remove it itself.
    void make_model(bool with_folder)
    {
        if (with_folder) {
            test_support::make_directories(home / ".config/nimbrel");
            test_support::write_file(home / ".config/nimbrel/config", "sync_dir=" + folder + "\n");
        }
        model = std::make_unique<SyncModel>();
    }

    Intents& intents() { return model->intents(); }

    // Collects the seven intents the guard tests compare as one map, so that a failure shows the
    // whole picture and not just the first difference. The keys are the action names, such as
    // "sync-entry".
    Enabled enabled()
    {
        Enabled found;
        for (const char* name : {Intents::sync, Intents::sync_entry, Intents::exclude, Intents::open_folder,
                                 Intents::sign_in, Intents::remove_account, Intents::take_over_service})
            found[name] = intents().enabled(name);
        return found;
    }

    // The switch's position is read from the action's own state, which is what a menu or a caller
    // on the bus sees. The cast throws if that state is not a boolean.
    bool sync_state()
    {
        return Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(
                   intents().group()->get_action_state_variant(Intents::sync))
            .get();
    }

    bool wait_for(const std::function<bool()>& done) { return run_main_loop_until(done, 30000); }

    // A missing file reads as empty, so a comparison fails with a message instead of a read error.
    std::string client_config() const
    {
        const std::string path = home / ".config/onedrive/config";
        return test_support::file_exists(path) ? test_support::read_file(path) : "";
    }

    TempHome home;
    StandinClient client;
    std::string folder;
    // Null until make_model(), and again after a test resets it.
    std::unique_ptr<SyncModel> model;
};

TEST_F(IntentsTest, EveryIntentIsAnActionOfTheGroup)
{
    make_model(false);
    for (const char* name :
         {Intents::sync, Intents::sync_entry, Intents::exclude, Intents::include, Intents::show_entry,
          Intents::show_in_window, Intents::open_entry, Intents::open_folder, Intents::autostart, Intents::notifications, Intents::take_over_service,
          Intents::sign_in, Intents::show, Intents::show_hide, Intents::show_error, Intents::about, Intents::preferences,
          Intents::remove_account, Intents::quit, Intents::show_big_delete, Intents::allow_deletion,
          Intents::keep_stopped, Intents::resync_now, Intents::show_resync_question, Intents::tray,
          Intents::keep_this_copy, Intents::keep_the_other, Intents::keep_both, Intents::show_conflicts,
          Intents::add_account}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(intents().group()->has_action(name));
        const Glib::VariantType type = intents().group()->get_action_parameter_type(name);
        // The pointer is null for an action that takes no parameter.
        const GVariantType* parameter = type.gobj();
        // These ten take a string. For tray it is the name of a choice; the others are given an
        // entry.
        const bool takes_path = std::string(name) == Intents::sync_entry || std::string(name) == Intents::exclude ||
                                std::string(name) == Intents::include || std::string(name) == Intents::show_entry ||
                                std::string(name) == Intents::show_in_window ||
                                std::string(name) == Intents::open_entry || std::string(name) == Intents::tray || std::string(name) == Intents::keep_this_copy ||
                                std::string(name) == Intents::keep_the_other || std::string(name) == Intents::keep_both;
        EXPECT_EQ(parameter != nullptr, takes_path);
        if (parameter) {
            EXPECT_TRUE(g_variant_type_equal(parameter, G_VARIANT_TYPE_STRING));
        }
    }
    // The same number as the names listed above, so an intent added to the group without being
    // added to the list fails here.
    EXPECT_EQ(intents().actions().size(), 30u);
}

// The tray intent's state is the stored choice; a name it does not know (a
// caller on the bus, a later version's choice) changes nothing.
TEST_F(IntentsTest, TheTrayChoiceIsTheSettingAndUnknownNamesChangeNothing)
{
    make_model(false);
    // Reads the state afresh on each call, so it can be checked after every change.
    const auto state = [&] {
        return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(
                   intents().group()->get_action_state_variant(Intents::tray))
            .get()
            .raw();
    };
    EXPECT_EQ(state(), "automatic");
    // The cases share one model and build on each other: "wayland" and the empty name are expected
    // to keep the "xembed" stored just before them, and "none" then shows that a known name still
    // gets through.
    const struct {
        const char* asked;
        const char* stored;
    } cases[] = {{"xembed", "xembed"}, {"wayland", "xembed"}, {"", "xembed"}, {"none", "none"},
                 {"status-notifier", "status-notifier"}, {"automatic", "automatic"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        intents().group()->change_action_state(Intents::tray, Glib::Variant<Glib::ustring>::create(c.asked));
        // The setting and the action's state are checked separately, as a refused name must leave
        // both as they were.
        EXPECT_EQ(Settings::tray_name(model->settings().tray()), std::string(c.stored));
        EXPECT_EQ(state(), c.stored);
    }
    // Activated with a name, as over the bus.
    intents().group()->activate_action(Intents::tray, Glib::Variant<Glib::ustring>::create("none"));
    // The loop ended on "automatic", so None can only come from the activation.
    EXPECT_EQ(model->settings().tray(), Settings::TrayChoice::None);
}

TEST_F(IntentsTest, TheGuardsFollowTheModelsState)
{
    struct Case {
        const char* name;
        bool token;
        bool folder;
        Enabled expected;
    };
    // The four combinations of token and folder. Sync and sync-entry need both, exclude and
    // open-folder need just the folder, sign-in is open exactly while the token is missing, and
    // remove-account needs either one.
    const Case cases[] = {
        {"a first start", false, false,
         {{"sync", false}, {"sync-entry", false}, {"exclude", false}, {"open-folder", false}, {"sign-in", true},
          {"remove-account", false}, {"take-over-service", false}}},
        {"signed in, no folder yet", true, false,
         {{"sync", false}, {"sync-entry", false}, {"exclude", false}, {"open-folder", false}, {"sign-in", false},
          {"remove-account", true}, {"take-over-service", false}}},
        {"signed in with a folder", true, true,
         {{"sync", true}, {"sync-entry", true}, {"exclude", true}, {"open-folder", true}, {"sign-in", false},
          {"remove-account", true}, {"take-over-service", false}}},
        {"a folder but the token is gone", false, true,
         {{"sync", false}, {"sync-entry", false}, {"exclude", true}, {"open-folder", true}, {"sign-in", true},
          {"remove-account", true}, {"take-over-service", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left on disk. On the first round there is nothing to
        // remove and the failure is ignored.
        std::remove((home / ".config/onedrive/refresh_token").c_str());
        std::remove((home / ".config/nimbrel/config").c_str());
        if (c.token)
            sign_in();
        make_model(c.folder);
        EXPECT_EQ(enabled(), c.expected);
        // The model goes before the next round takes its files away.
        model.reset();
    }
}

TEST_F(IntentsTest, TheSyncSwitchPausesAndResumesAndShowsTheRunAsItsState)
{
    sign_in();
    make_model(true);
    EXPECT_FALSE(sync_state());
    // Activated without a state, it flips; a change of state asks for one.
    intents().activate(Intents::sync);
    // Checked before the loop has turned: activating starts the supervisor at once.
    EXPECT_TRUE(model->supervisor().running());
    EXPECT_TRUE(sync_state());
    // The scripted monitor prints the completion line and then waits, so it stays running in this
    // phase.
    ASSERT_TRUE(wait_for([&] { return model->supervisor().state().phase == Phase::UpToDate; }));
    // Asks for a given position, where activating would flip whatever is there.
    intents().group()->change_action_state(Intents::sync, Glib::Variant<bool>::create(false));
    EXPECT_FALSE(model->supervisor().running());
    EXPECT_FALSE(sync_state());
    // The pause is stored as well, not just applied to the running client.
    EXPECT_FALSE(model->settings().sync_enabled());
    intents().activate(Intents::sync);
    // A second recorded start proves that a new client was launched; running() alone does not tell
    // the two runs apart.
    ASSERT_TRUE(wait_for([&] { return client.starts().size() >= 2 && model->supervisor().running(); }));
    EXPECT_TRUE(sync_state());
}

TEST_F(IntentsTest, ASwitchTheModelRefusesKeepsItsState)
{
    // Signed in without a folder: nothing to sync, and the switch says so.
    sign_in();
    make_model(false);
    // Both ways to move the switch are tried: a flip, and a request for the on position.
    intents().activate(Intents::sync);
    intents().group()->change_action_state(Intents::sync, Glib::Variant<bool>::create(true));
    // The condition is never true, so the loop runs the full 200 ms and a client started by
    // mistake has time to show up.
    run_main_loop_until([] { return false; }, 200);
    EXPECT_FALSE(sync_state());
    EXPECT_FALSE(model->supervisor().running());
    EXPECT_TRUE(client.starts().empty());
}

// The monitor is stopped for a one-off sync and started again after it: a
// switch moved meanwhile would be undone by that start, so it waits.
TEST_F(IntentsTest, TheSwitchIsDisabledWhileAnEntrySyncs)
{
    sign_in();
    make_model(true);
    intents().activate(Intents::sync);
    ASSERT_TRUE(wait_for([&] { return model->supervisor().state().phase == Phase::UpToDate; }));
    std::vector<std::string> asked;
    // Connected before the intent is activated, because the signal is expected before the loop
    // turns.
    model->entry_sync().signal_entry_asked().connect([&](const std::string& path) { asked.push_back(path); });

    intents().activate(Intents::sync_entry, "Docs");
    // The intent was given the relative Docs; the signal reports the full path.
    EXPECT_EQ(asked, std::vector<std::string>{folder + "/Docs"});
    EXPECT_FALSE(intents().enabled(Intents::sync));
    // Activating a disabled action does nothing, which the stored setting at the end confirms.
    intents().activate(Intents::sync);
    // The scripted one-off run sleeps for a second, which keeps the entry sync busy long enough
    // for the checks above.
    ASSERT_TRUE(wait_for([&] { return !model->entry_sync().busy(); }));
    EXPECT_TRUE(intents().enabled(Intents::sync));
    // The switch was not moved: the monitor runs again, as before the one-off sync.
    ASSERT_TRUE(wait_for([&] { return client.starts().size() == 2 && model->supervisor().running(); }));
    EXPECT_TRUE(model->settings().sync_enabled());
    EXPECT_TRUE(sync_state());
}

// Whoever asks over the bus, the path intents reach the sync folder's
// entries only.
TEST_F(IntentsTest, PathsOutsideTheSyncFolderAreRefused)
{
    sign_in();
    make_model(true);
    // A rule that is already there lets the cases show that a refusal leaves the file as it was
    // and that an accepted path is added beside it.
    test_support::write_file(home / ".config/onedrive/config", "skip_dir = \"Old\"\n");
    struct Case {
        std::string path;
        std::string config;
    };
    // Docs comes last because it is the one accepted: it changes the config and leaves an entry
    // sync busy, which would spoil the checks of any case after it. The folder with a 2 appended
    // shares the sync folder's text but is a different folder, and the sync folder itself is no
    // entry of its own.
    const Case cases[] = {
        {"/etc", "skip_dir = \"Old\"\n"},
        {folder + "2/Docs", "skip_dir = \"Old\"\n"},
        {"../Docs", "skip_dir = \"Old\"\n"},
        {"Docs/../../x", "skip_dir = \"Old\"\n"},
        {folder, "skip_dir = \"Old\"\n"},
        {"", "skip_dir = \"Old\"\n"},
        {"Docs", "skip_dir = \"Old|/Docs\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        intents().activate(Intents::exclude, c.path);
        EXPECT_EQ(client_config(), c.config);
        intents().activate(Intents::sync_entry, c.path);
        // After the refused paths no sync may be under way; after Docs one must be.
        EXPECT_EQ(model->entry_sync().busy(), c.path == "Docs");
    }
    // The full path undoes what the relative one added: "Old|/Docs" goes back to "Old", so both
    // forms name the same entry.
    intents().activate(Intents::include, folder + "/Docs");
    EXPECT_EQ(client_config(), "skip_dir = \"Old\"\n");
}

// Show in Nimbrel asks the window for the entry by its path in the sync
// folder, whichever form the caller gave; a path outside it asks nothing.
TEST_F(IntentsTest, ShowingAnEntryInTheWindowAsksForItsPathInTheSyncFolder)
{
    sign_in();
    make_model(true);
    std::vector<std::string> asked;
    intents().signal_entry_shown_asked().connect([&](const std::string& path) { asked.push_back(path); });
    // A list with one empty path and an empty list differ: the sync folder itself is asked for as
    // the empty path, while an empty argument asks for nothing.
    const struct {
        std::string path;
        std::vector<std::string> asked;
    } cases[] = {
        {folder + "/Docs/report.odt", {"Docs/report.odt"}},
        {"Docs/report.odt", {"Docs/report.odt"}},
        {folder, {""}},
        {folder + "/", {""}},
        {"/etc/passwd", {}},
        {folder + "2/Docs", {}},
        {"../x", {}},
        {"Docs/../../x", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The handler appends across cases, so each one starts from an empty list.
        asked.clear();
        intents().activate(Intents::show_in_window, c.path);
        EXPECT_EQ(asked, c.asked);
    }
}

// Whoever asks over the bus, the exclude and include intents do what the
// row's toggle would: an entry already as asked is left alone, and an edit
// that would change nothing is refused with its reason, never written.
TEST_F(IntentsTest, ExcludeAndIncludeDoWhatTheToggleWould)
{
    sign_in();
    make_model(true);
    test_support::write_file(folder + "/Docs/notes.txt", "x\n");
    test_support::make_directories(folder + "/Docs/Private");
    test_support::make_directories(folder + "/Photos/2019");
    struct Case {
        const char* what;
        const char* intent;
        const char* path;
        const char* sync_list;  // none: no sync_list file
        const char* config_after;
        const char* sync_list_after;
        const char* refusal;  // a piece of the reason told; none: no failure
    };
    // The name has no slash, so it covers every folder called Private, at any depth.
    const char* skip = "skip_dir = \"Private\"\n";
    // Without a sync_list a single file cannot be left out, since skip_dir names folders; with
    // one, the same file gets a line starting with an exclamation mark, placed before /Docs.
    // Including Docs/Private is refused because dropping the rule would bring back other folders
    // of that name. Photos/2019 is simply added after /Docs.
    const Case cases[] = {
        {"a file skip_dir cannot name", Intents::exclude, "Docs/notes.txt", nullptr, skip, nullptr, "folders only"},
        {"the user's rule for every folder so named", Intents::include, "Docs/Private", nullptr, skip, nullptr,
         "leaves out more"},
        {"already left out", Intents::exclude, "Docs/Private", nullptr, skip, nullptr, nullptr},
        {"a folder excluded", Intents::exclude, "Docs", nullptr, "skip_dir = \"Private|/Docs\"\n", nullptr, nullptr},
        {"a folder whose parent the sync_list does not name", Intents::include, "Photos/2019", "/Docs\n", skip,
         "/Docs\n/Photos/2019\n", nullptr},
        {"a file the sync_list names", Intents::exclude, "Docs/notes.txt", "/Docs\n", skip,
         "!/Docs/notes.txt\n/Docs\n", nullptr},
    };
    std::vector<std::string> refusals;
    // The handler ignores the first argument and keeps the reason, which is matched in part below.
    intents().signal_exclusion_failed().connect(
        [&](bool, const std::string& reason) { refusals.push_back(reason); });
    const std::string list = home / ".config/onedrive/sync_list";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are put back before each case, the sync_list by deleting it, so no case sees
        // the edits of the one before.
        test_support::write_file(home / ".config/onedrive/config", skip);
        ::unlink(list.c_str());
        if (c.sync_list)
            test_support::write_file(list, c.sync_list);
        refusals.clear();
        intents().activate(c.intent, folder + "/" + c.path);
        EXPECT_EQ(client_config(), c.config_after);
        // A null here leaves the sync_list unchecked; those cases start without one.
        if (c.sync_list_after) {
            EXPECT_EQ(test_support::read_file(list), c.sync_list_after);
        }
        if (!c.refusal) {
            // The message is evaluated only when the check fails, and then the list has a first
            // element.
            EXPECT_TRUE(refusals.empty()) << refusals.front();
            continue;
        }
        // Must be an ASSERT, as the next line reads the first element.
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_NE(refusals[0].find(c.refusal), std::string::npos) << refusals[0];
    }
}

TEST_F(IntentsTest, AnEndingModelAllowsNothingThatStartsAClient)
{
    sign_in();
    // Signed in and with a folder, a state in which the guards test finds sync, exclude and
    // remove-account enabled, so the ban below comes from the shutdown.
    make_model(true);
    bool done = false;
    model->shut_down([&] { done = true; });
    // Checked right after the call, before the loop turns: the intents close as the shutdown
    // begins, not when it is done.
    EXPECT_EQ(enabled(), (Enabled{{"sync", false}, {"sync-entry", false}, {"exclude", false},
                                  {"open-folder", false}, {"sign-in", false}, {"remove-account", false},
                                  {"take-over-service", false}}));
    // Quitting stays possible while the model ends.
    EXPECT_TRUE(intents().enabled(Intents::quit));
    // Tried while the shutdown is under way; the empty list of starts at the end shows that it
    // launched nothing.
    intents().activate(Intents::sync);
    ASSERT_TRUE(wait_for([&] { return done; }));
    EXPECT_TRUE(client.starts().empty());
}

TEST_F(IntentsTest, RemovingTheAccountStopsTheClientThenDeletesWhatWasAsked)
{
    for (bool delete_folder : {false, true}) {
        SCOPED_TRACE(delete_folder);
        // The round before deleted the token and the stored folder, so each round sets up the
        // account afresh.
        test_support::make_directories(folder + "/Docs");
        test_support::write_file(folder + "/Docs/a.txt", "a");
        sign_in();
        make_model(true);
        intents().activate(Intents::sync);
        ASSERT_TRUE(wait_for([&] { return model->supervisor().state().phase == Phase::UpToDate; }));
        // Kept from before the removal, so that this very process can be checked for afterwards.
        const int monitor = client.starts().back().pid;

        bool done = false;
        bool told = false;
        // The callback gets a notice only if there is something to tell the user; an empty one
        // means the removal went as asked.
        model->remove_account(delete_folder, [&](const std::optional<SyncModel::RemovalNotice>& notice) {
            done = true;
            told = notice.has_value();
        });
        // Closed as soon as the removal begins, so it cannot be asked for a second time while it
        // runs.
        EXPECT_FALSE(intents().enabled(Intents::remove_account));
        // Nothing is deleted while the client may still write.
        EXPECT_TRUE(test_support::file_exists(home / ".config/onedrive/refresh_token"));
        ASSERT_TRUE(wait_for([&] { return done; }));
        EXPECT_TRUE(test_support::process_gone(monitor));
        EXPECT_FALSE(told) << "a removal that went as asked has nothing to tell";
        EXPECT_FALSE(test_support::file_exists(home / ".config/onedrive/refresh_token"));
        // The synced files go only in the round that asked for it; the token goes in both.
        EXPECT_EQ(test_support::file_exists(folder + "/Docs/a.txt"), !delete_folder);
        EXPECT_EQ(model->settings().sync_dir(), "");
        // The model's settings are empty by now; this looks at the file itself, which the next
        // model would start from.
        EXPECT_EQ(test_support::read_file(home / ".config/nimbrel/config").find("sync_dir=" + folder),
                  std::string::npos);
        // Ends this model before the next round writes its files.
        model.reset();
    }
}

// Quitting while an entry syncs: the monitor the one-off sync stopped is not
// started again behind the program's back, and nothing of it is left.
TEST_F(IntentsTest, QuittingDuringAnEntrySyncStartsNoMonitorAgain)
{
    sign_in();
    make_model(true);
    intents().activate(Intents::sync);
    ASSERT_TRUE(wait_for([&] { return model->supervisor().state().phase == Phase::UpToDate; }));
    intents().activate(Intents::sync_entry, "Docs");
    // The shutdown has to fall in the middle of the one-off sync, or the rest of the test would
    // prove nothing.
    ASSERT_TRUE(model->entry_sync().busy());
    bool done = false;
    model->shut_down([&] { done = true; });
    ASSERT_TRUE(wait_for([&] { return done; }));
    // Waits 2.5 seconds, longer than the one second the one-off run sleeps, so a monitor started
    // again after it would be seen.
    run_main_loop_until([] { return false; }, 2500);
    EXPECT_FALSE(model->supervisor().running());
    EXPECT_FALSE(model->supervisor().busy());
    // The one start is the monitor from the beginning of the test.
    EXPECT_EQ(client.starts().size(), 1u);
    EXPECT_TRUE(model->settings().sync_enabled()) << "quitting is no switching off";
}

}  // namespace

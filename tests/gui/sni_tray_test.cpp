// The StatusNotifierItem against the tests' own watcher (tests/support/
// sni_watcher.py): every way a watcher and its hosts come and go, the menu
// read and clicked the way hosts do it, and the icon, status and tooltip
// following the sync through a pass, a failure and a pause.
#include "ui/sni_tray.h"
#include "support/action_recorder.h"

#include "gui/sni_support.h"

#include <chrono>
#include <memory>

using namespace sni_support;
using test_support::run_main_loop_until;
using Phase = SyncState::Phase;

namespace {

// Used both for the property reads and method calls on the item and as the interface whose signals
// `count_signals` counts.
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
// Serves as the watcher's bus name and also as the interface its properties are read from.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

// One script plays both parts: `start_watcher` runs it as the watcher, and `start_host` runs it
// with `--be-host` as a separate host process.
std::vector<std::string> watcher_argv(const std::vector<std::string>& flags)
{
    std::vector<std::string> argv = {"/usr/bin/python3", source_path("tests/support/sni_watcher.py")};
    argv.insert(argv.end(), flags.begin(), flags.end());
    return argv;
}

// Fields not named here keep the defaults of `SyncState`. A test that needs the time of the last
// pass sets `last_pass_unix` on the result itself.
SyncState state_of(Phase phase, const std::string& item = "", const std::string& message = "")
{
    SyncState state;
    state.phase = phase;
    state.current_item = item;
    state.message = message;
    return state;
}

// Each test gets its own bus client and starts only the watcher, host and tray it needs. The item
// lives in this process, so nothing it does can be seen until the main loop runs, and the helpers
// therefore wait by running the loop. `m_client` is declared first and so destroyed last, after
// everything that is watched through it.
class SniTrayTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The tray goes first, while the watcher is still running, so stopping the processes below
        // cannot change the counters through its signals.
        m_tray.reset();
        m_host.reset();
        m_watcher.reset();
        // The condition is never met, so this simply runs the loop for 50 ms and lets work that is
        // already queued finish before the next test.
        run_main_loop_until([] { return false; }, 50);
    }

    // Passing `{}` means an empty list, not the default argument, so `start_watcher({})` starts a
    // watcher without `--host`.
    void start_watcher(const std::vector<std::string>& flags = {"--host"})
    {
        m_watcher = std::make_unique<Child>(watcher_argv(flags));
        // Spawning returns before the script has taken its name, hence the wait. A fatal assertion
        // in a helper leaves only the helper, so the calling test runs on after a failure here.
        ASSERT_TRUE(run_main_loop_until([&] { return m_client.has_owner(kWatcher); }, kLongWaitMs));
    }
    void stop_watcher()
    {
        // Destroying the `Child` sends SIGTERM and waits for the process. The wait below then
        // covers the bus, so that a following `start_watcher` cannot mistake the old owner of the
        // name for the new one.
        m_watcher.reset();
        ASSERT_TRUE(run_main_loop_until([&] { return !m_client.has_owner(kWatcher); }, kLongWaitMs));
    }
    // A host process of its own, which registers with the watcher.
    void start_host()
    {
        // Returns without waiting for the host to register; callers follow it with
        // `wait_shown(true)`.
        m_host = std::make_unique<Child>(watcher_argv({"--be-host"}));
    }

    // The signals are connected before the main loop runs again, so the tray's first answer is
    // counted too. The item's own show/hide signal and the menu's "show-hide" action share the key
    // "show_hide", while the other actions are counted under names that differ from the action
    // names.
    void open_tray(bool theme_icons = true)
    {
        m_tray = std::make_unique<SniTray>(theme_icons);
        m_tray->signal_shown_changed().connect([this] { ++m_shown_changes; });
        m_tray->signal_show_hide().connect([this] { ++m_clicks["show_hide"]; });
        m_actions = test_support::actions_doing({
            {"show-hide", [this] { ++m_clicks["show_hide"]; }},
            {"sync", [this] { ++m_clicks["pause_resume"]; }},
            {"open-folder", [this] { ++m_clicks["open_folder"]; }},
            {"preferences", [this] { ++m_clicks["preferences"]; }},
            {"about", [this] { ++m_clicks["about"]; }},
            {"quit", [this] { ++m_clicks["exit"]; }},
        });
        // The group is also kept in `m_actions`, so a test can disable an action after the tray
        // has received it.
        m_tray->set_actions(m_actions);
    }

    bool wait_shown(bool shown)
    {
        // `shown()` alone could match before the tray has reached an answer; requiring `settled()`
        // as well keeps a pending state from passing for "not shown".
        return run_main_loop_until([&] { return m_tray->settled() && m_tray->shown() == shown; }, kLongWaitMs);
    }

    // An empty result means either that nothing is registered or that the property could not be
    // read. Each call runs the main loop until the reply, even when it is made from inside a
    // condition that is itself being waited for.
    std::vector<std::string> registered_items()
    {
        auto items = m_client.property(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisteredStatusNotifierItems");
        std::vector<std::string> out;
        if (!items)
            return out;
        for (const auto& item : Glib::VariantBase::cast_dynamic<Glib::Variant<std::vector<Glib::ustring>>>(*items).get())
            out.push_back(item);
        return out;
    }

    // Yields nothing when the item answers with a D-Bus error, which is how the tests check that a
    // property is refused; `error` then holds the message.
    std::optional<Glib::VariantBase> item_property(const std::string& name, std::string* error = nullptr)
    {
        return m_client.property(m_tray->bus_name(), SniTray::object_path, kItemInterface, name, error);
    }
    // A missing or wrongly typed property becomes "<no string>", so comparing with "" really tests
    // for an empty string that was answered.
    std::string item_string(const std::string& name) { return string_of(item_property(name)); }
    // The tooltip's title and text.
    std::pair<std::string, std::string> tooltip()
    {
        auto value = item_property("ToolTip");
        if (!value)
            return {};
        const char* title = nullptr;
        const char* text = nullptr;
        // The `&s` items borrow pointers into `value`, which has to live until the return
        // statement has copied them into strings. The null arguments skip the icon name and the
        // pixmap list.
        g_variant_get(const_cast<GVariant*>(value->gobj()), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &text);
        return {title, text};
    }
    // Asks for the layout anew on every call, so a caller that needs several entries to agree
    // should keep one result.
    std::vector<MenuEntry> menu() { return menu_entries(m_client, m_tray->bus_name(), SniTray::menu_path); }

    Client m_client;
    std::unique_ptr<Child> m_watcher;
    std::unique_ptr<Child> m_host;
    std::unique_ptr<SniTray> m_tray;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    int m_shown_changes = 0;
    // Reading with `[]` adds a missing key with the value 0, so `size()` counts the names asked
    // about as well as those clicked.
    std::map<std::string, int> m_clicks;
};

TEST_F(SniTrayTest, WithoutWatcherItSettlesUnshown)
{
    open_tray();
    // Waits for `settled()` alone, so that the value of `shown()` is checked separately on the
    // next line.
    ASSERT_TRUE(run_main_loop_until([&] { return m_tray->settled(); }, kLongWaitMs));
    EXPECT_FALSE(m_tray->shown());
    EXPECT_EQ(m_shown_changes, 1) << "the first answer is announced";
    // The item is on the bus all the same, for a watcher that comes later.
    EXPECT_TRUE(m_client.has_owner(m_tray->bus_name()));
    // `rfind` with position 0 matches only at the start, so this is a prefix test: for process
    // 4321 the name has to begin with "org.kde.StatusNotifierItem-4321-".
    EXPECT_EQ(m_tray->bus_name().rfind("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-", 0), 0u);
}

TEST_F(SniTrayTest, WatcherThatAppearsLaterIsRegisteredWith)
{
    open_tray();
    // Lets the tray settle without a watcher first, so that the registration below can only come
    // from noticing the new one.
    ASSERT_TRUE(wait_shown(false));
    start_watcher();
    EXPECT_TRUE(wait_shown(true));
    // Comparing the whole list also rules out a second entry for the same item.
    EXPECT_EQ(registered_items(), std::vector<std::string>{m_tray->bus_name()});
}

TEST_F(SniTrayTest, WatcherWithoutHostRegistersButIsNotShown)
{
    start_watcher({});
    open_tray();
    // The registration is confirmed from the watcher's side, because `shown()` stays false here
    // and says nothing about it.
    ASSERT_TRUE(run_main_loop_until([&] { return registered_items().size() == 1; }, kLongWaitMs));
    ASSERT_TRUE(run_main_loop_until([&] { return m_tray->settled(); }, kLongWaitMs));
    // That something does not happen can only be checked by waiting: a late change to "shown" has
    // 300 ms to appear.
    run_main_loop_until([] { return false; }, 300);
    EXPECT_FALSE(m_tray->shown());
}

// However the watcher tells of its hosts, the item follows a host leaving
// and another one coming.
TEST_F(SniTrayTest, HostsLeavingAndComingAreFollowedWhateverTheWatcherSays)
{
    // The same sequence has to hold for each value of `--tell`, and each round uses a new watcher,
    // tray and host.
    for (const char* tell : {"signals", "properties", "silent"}) {
        SCOPED_TRACE(tell);
        start_watcher({"--tell", tell});
        open_tray();
        ASSERT_TRUE(wait_shown(false));
        start_host();
        EXPECT_TRUE(wait_shown(true));
        m_host.reset();
        EXPECT_TRUE(wait_shown(false)) << "host left";
        start_host();
        EXPECT_TRUE(wait_shown(true)) << "host came back";
        // The four changes are the first answer (not shown), host there, host gone and host back.
        // A flicker in between would raise the count.
        EXPECT_EQ(m_shown_changes, 4);
        // With the tray destroyed first, neither the host nor the watcher leaving is counted. The
        // counter is then cleared, so the next round expects 4 again.
        m_tray.reset();
        m_host.reset();
        stop_watcher();
        m_shown_changes = 0;
    }
}

TEST_F(SniTrayTest, HostToggledByTheWatcherItself)
{
    start_watcher({});
    open_tray();
    // The item has to be known to the watcher before the host is toggled, so that each switch
    // below concerns a registered item.
    ASSERT_TRUE(run_main_loop_until([&] { return registered_items().size() == 1; }, kLongWaitMs));
    for (bool present : {true, false, true}) {
        // The reply is not looked at; a call that failed would show up as a timeout in
        // `wait_shown`.
        m_client.call(kWatcher, "/StatusNotifierWatcher", "org.nimbrel.TestWatcher", "SetHost",
                      Glib::VariantContainerBase::create_tuple(Glib::Variant<bool>::create(present)));
        EXPECT_TRUE(wait_shown(present)) << present;
    }
}

TEST_F(SniTrayTest, RefusedRegistrationIsTriedAgain)
{
    start_watcher({"--host", "--refuse", "2"});
    // Taken before the tray exists, so that the first attempt falls inside the measured time.
    const auto start = std::chrono::steady_clock::now();
    open_tray();
    ASSERT_TRUE(wait_shown(true));
    // Only a lower bound is checked, since a loaded machine can make the retries later but not
    // earlier.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "two retries 500 ms apart";
    auto calls = m_client.property(kWatcher, "/StatusNotifierWatcher", "org.nimbrel.TestWatcher", "RegisterCalls");
    ASSERT_TRUE(calls);
    // Two refused attempts and the accepted one make 3 calls; a higher number would mean that the
    // item kept registering after its success.
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(*calls).get(), 3);
    EXPECT_EQ(m_shown_changes, 1) << "the refusals settle nothing";
}

TEST_F(SniTrayTest, WatcherThatRestartsIsRegisteredWithAgain)
{
    start_watcher();
    open_tray();
    ASSERT_TRUE(wait_shown(true));
    stop_watcher();
    EXPECT_TRUE(wait_shown(false));
    start_watcher();
    EXPECT_TRUE(wait_shown(true));
    // The second watcher is a new process, so an entry in its list has to come from a new
    // registration.
    EXPECT_EQ(registered_items(), std::vector<std::string>{m_tray->bus_name()});
}

TEST_F(SniTrayTest, FixedPropertiesAndClicks)
{
    start_watcher();
    open_tray();
    ASSERT_TRUE(wait_shown(true));
    EXPECT_EQ(item_string("Category"), "ApplicationStatus");
    EXPECT_EQ(item_string("Id"), "nimbrel");
    EXPECT_EQ(item_string("Title"), "Nimbrel");
    auto menu_path = item_property("Menu");
    ASSERT_TRUE(menu_path);
    // Read directly because `string_of` accepts only the plain string type, while
    // `g_variant_get_string` also reads object paths.
    EXPECT_EQ(std::string(g_variant_get_string(const_cast<GVariant*>(menu_path->gobj()), nullptr)), "/MenuBar");
    auto is_menu = item_property("ItemIsMenu");
    ASSERT_TRUE(is_menu);
    EXPECT_FALSE(Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(*is_menu).get());

    // The wrapper takes over the floating reference of the new variant, so the same arguments can
    // be sent in three calls.
    const auto two_ints = Glib::VariantContainerBase(g_variant_new("(ii)", 10, 10));
    // These checks test only that a reply came instead of an error; the effect of the calls is
    // checked through `m_clicks` below.
    EXPECT_TRUE(m_client.call(m_tray->bus_name(), SniTray::object_path, kItemInterface, "Activate", two_ints));
    EXPECT_TRUE(m_client.call(m_tray->bus_name(), SniTray::object_path, kItemInterface, "SecondaryActivate", two_ints));
    EXPECT_TRUE(m_client.call(m_tray->bus_name(), SniTray::object_path, kItemInterface, "ContextMenu", two_ints));
    EXPECT_TRUE(m_client.call(m_tray->bus_name(), SniTray::object_path, kItemInterface, "Scroll",
                              Glib::VariantContainerBase(g_variant_new("(is)", 120, "vertical"))));
    // `Activate` and `SecondaryActivate` add one each. There is no further wait, so the clicks
    // must have been counted by the time the replies are in.
    EXPECT_EQ(m_clicks["show_hide"], 2);
    EXPECT_EQ(m_clicks.size(), 1u) << "ContextMenu and Scroll do nothing";
}

TEST_F(SniTrayTest, MenuEntriesAreLaidOutAndClickedThroughDbusmenu)
{
    start_watcher();
    open_tray();
    ASSERT_TRUE(wait_shown(true));
    m_tray->set_state(state_of(Phase::UpToDate));
    // `menu()` is empty when the layout could not be read, so that is tested before the first
    // entry is used.
    ASSERT_TRUE(run_main_loop_until([&] { auto m = menu(); return !m.empty() && m[0].label == "Up to date"; },
                                    kLongWaitMs));
    const auto entries = menu();
    std::vector<std::string> labels;
    for (const auto& entry : entries)
        labels.push_back(entry.separator ? "--" : entry.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Up to date", "--", "Show/Hide", "Pause Sync", "Open Sync Folder",
                                                "Preferences", "--", "About", "Exit"}));
    EXPECT_FALSE(entries[0].enabled) << "the state line is no command";

    // Maps each label to the key under which `open_tray` counts its action. `at` below throws for
    // a label that is not listed, so a new command in the menu has to be added here.
    const std::map<std::string, std::string> signal_of = {{"Show/Hide", "show_hide"},
                                                          {"Pause Sync", "pause_resume"},
                                                          {"Open Sync Folder", "open_folder"},
                                                          {"Preferences", "preferences"},
                                                          {"About", "about"},
                                                          {"Exit", "exit"}};
    // The ids come from the one layout read above, so they have to stay valid while the entries
    // are clicked one after another.
    for (const auto& entry : entries) {
        if (entry.separator || !entry.enabled)
            continue;
        SCOPED_TRACE(entry.label);
        const std::string name = signal_of.at(entry.label);
        ASSERT_TRUE(click_menu_entry(m_client, m_tray->bus_name(), SniTray::menu_path, entry.id));
        // The reply to the click may arrive before the action has run, hence the wait for the
        // count.
        EXPECT_TRUE(run_main_loop_until([&] { return m_clicks[name] == 1; }, kLongWaitMs));
    }
    EXPECT_EQ(m_clicks.size(), 6u);
    // The result is ignored because the item is free to refuse the click; only the lack of an
    // effect matters.
    click_menu_entry(m_client, m_tray->bus_name(), SniTray::menu_path, entries[0].id);
    run_main_loop_until([] { return false; }, 200);
    EXPECT_EQ(m_clicks.size(), 6u) << "the state line does nothing";
}

// A pass, a failure and a pause as the sync model reports them; the item's
// properties, signals and menu follow, and repeats send nothing.
TEST_F(SniTrayTest, IconStatusTooltipAndMenuFollowTheSync)
{
    start_watcher();
    open_tray();
    ASSERT_TRUE(wait_shown(true));
    // Counting starts once the tray is shown, so signals from its start are not in the totals.
    m_client.count_signals(m_tray->bus_name(), kItemInterface);

    // One state to set and what the item has to show for it. `text` is the tooltip's text, and its
    // first line is also the label of the menu's state line.
    struct Step {
        SyncState state;
        const char* icon;
        const char* status;
        std::string text;
        const char* pause_label;
    };
    SyncState passed = state_of(Phase::UpToDate);
    passed.last_pass_unix = std::time(nullptr);
    // Taken from `tray_look` instead of being spelled out, so the test does not depend on how the
    // time of the last pass is worded.
    const std::string last_sync = "\n" + tray_look(passed, std::time(nullptr)).last_pass;
    SyncState failed = state_of(Phase::Error, "", "the client exited with code 1");
    failed.last_pass_unix = passed.last_pass_unix;
    SyncState paused = state_of(Phase::Paused);
    paused.last_pass_unix = passed.last_pass_unix;
    const Step steps[] = {
        {state_of(Phase::Starting), "nimbrel-syncing", "Active", "Starting sync", "Pause Sync"},
        {state_of(Phase::Syncing, "Documents/report.odt"), "nimbrel-syncing", "Active",
         "Syncing Documents/report.odt", "Pause Sync"},
        {passed, "nimbrel-up-to-date", "Active", "Up to date" + last_sync, "Pause Sync"},
        {failed, "nimbrel-error", "NeedsAttention", "Sync stopped: the client exited with code 1" + last_sync,
         "Resume Sync"},
        {paused, "nimbrel-paused", "Active", "Paused" + last_sync, "Resume Sync"},
    };
    // Running totals of the signals expected so far. Over the five steps the icon changes 4 times
    // (syncing, up to date, error, paused), the status twice (to NeedsAttention and back) and the
    // tooltip 5 times.
    int icons = 0, statuses = 0, tooltips = 0;
    // What the item shows before any state is set; the first step is compared with this.
    std::string previous_icon = "nimbrel-paused", previous_status = "Active";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        m_tray->set_state(step.state);
        // Progress and output alone are no change.
        SyncState busier = step.state;
        busier.items_done = 5;
        busier.output = "noise";
        // Goes to the busier state and back to the plain one. If either were taken for a change,
        // the tooltip total checked below would be too high.
        m_tray->set_state(busier);
        m_tray->set_state(step.state);
        icons += previous_icon != step.icon;
        statuses += previous_status != step.status;
        ++tooltips;
        previous_icon = step.icon;
        previous_status = step.status;
        // The tooltip is the one thing that differs in every step, so its signal tells that the
        // step has arrived.
        ASSERT_TRUE(run_main_loop_until([&] { return m_client.signals("NewToolTip") == tooltips; }, kLongWaitMs));
        // Time for surplus signals to come in before the totals are compared. It is longer than
        // the 200 ms per tooltip that the test of many files allows, so a repeat held back that
        // long would still be seen.
        run_main_loop_until([] { return false; }, 250);
        EXPECT_EQ(m_client.signals("NewIcon"), icons);
        EXPECT_EQ(m_client.signals("NewStatus"), statuses);
        EXPECT_EQ(m_client.signals("NewToolTip"), tooltips);
        EXPECT_EQ(item_string("IconName"), step.icon);
        EXPECT_EQ(item_string("Status"), step.status);
        EXPECT_EQ(tooltip(), std::make_pair(std::string("Nimbrel"), step.text));
        const auto entries = menu();
        // Guards the indexes 0 and 3 used below; entry 3 is the pause or resume command, after the
        // state line, a separator and "Show/Hide".
        ASSERT_GE(entries.size(), 4u);
        // Without a line break `find` gives `npos` and `substr` returns the whole text, so the
        // steps that have no last pass work as well.
        EXPECT_EQ(entries[0].label, step.text.substr(0, step.text.find('\n')));
        EXPECT_EQ(entries[3].label, step.pause_label);
    }
}

// A flood of files: the hosts hear of the newest at a bounded rate, and of
// the last one for sure.
TEST_F(SniTrayTest, ManyFilesInARowAreSentAtABoundedRate)
{
    start_watcher();
    open_tray();
    ASSERT_TRUE(wait_shown(true));
    m_client.count_signals(m_tray->bus_name(), kItemInterface);
    const auto start = std::chrono::steady_clock::now();
    // The loop runs only on every hundredth state, 20 times for 20 ms, so the flood lasts at least
    // 400 ms and most states are replaced before anything can be sent.
    for (int i = 0; i < 2000; ++i) {
        m_tray->set_state(state_of(Phase::Syncing, "file-" + std::to_string(i)));
        if (i % 100 == 0)
            run_main_loop_until([] { return false; }, 20);
    }
    // Waits for the last file by name: a limiter that dropped the final state would never get
    // there.
    ASSERT_TRUE(run_main_loop_until([&] { auto m = menu(); return !m.empty() && m[0].label == "Syncing file-1999"; },
                                    kLongWaitMs));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // One tooltip per 200 ms, plus 2 for the two ends: after 400 ms at most 4 are allowed. Using
    // the measured time lets the bound grow on a slow machine.
    EXPECT_LE(m_client.signals("NewToolTip"), elapsed.count() / 200 + 2);
    // The single change from the paused icon to the syncing one; the file name does not affect the
    // icon.
    EXPECT_EQ(m_client.signals("NewIcon"), 1);
}

TEST_F(SniTrayTest, ThemeIconsAnswerNoPixmap)
{
    start_watcher();
    open_tray(true);
    ASSERT_TRUE(wait_shown(true));
    std::string error;
    EXPECT_FALSE(item_property("IconPixmap", &error));
    // The client leaves `error` empty when no reply came in time, so a text here shows that the
    // item actively refused.
    EXPECT_NE(error, "");
    auto all = m_client.call(m_tray->bus_name(), SniTray::object_path, "org.freedesktop.DBus.Properties", "GetAll",
                             Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(kItemInterface)));
    ASSERT_TRUE(all) << "GetAll leaves the pixmap out instead of failing";
    GVariant* dict = g_variant_get_child_value(const_cast<GVariant*>(all->gobj()), 0);
    EXPECT_FALSE(g_variant_lookup_value(dict, "IconPixmap", nullptr));
    // The lookup gives null for a missing key and also for a value of another type, so the check
    // below covers both. Unlike a borrowed value, the result is a reference that has to be
    // released.
    GVariant* name = g_variant_lookup_value(dict, "IconName", G_VARIANT_TYPE_STRING);
    ASSERT_TRUE(name);
    // No state has been set, so this is the icon the item starts with.
    EXPECT_STREQ(g_variant_get_string(name, nullptr), "nimbrel-paused");
    g_variant_unref(name);
    g_variant_unref(dict);
}

// Hosts that draw the attention picture in the NeedsAttention state (GNOME's
// extension draws a "•••" placeholder when it is empty) get the error
// picture, the same way as the icon itself: by name when installed, by its
// pixels otherwise; and they are told there is no overlay.
TEST_F(SniTrayTest, AttentionPictureIsTheErrorPictureAndThereIsNoOverlay)
{
    start_watcher();
    // Both rounds use the same watcher; only the tray is made anew.
    for (bool theme_icons : {true, false}) {
        SCOPED_TRACE(theme_icons ? "by name" : "by pixels");
        open_tray(theme_icons);
        ASSERT_TRUE(wait_shown(true));
        m_tray->set_state(state_of(Phase::Error, "", "the client exited with code 1"));
        ASSERT_TRUE(run_main_loop_until([&] { return item_string("Status") == "NeedsAttention"; }, kLongWaitMs));
        std::string error;
        if (theme_icons) {
            EXPECT_EQ(item_string("AttentionIconName"), "nimbrel-error");
            EXPECT_FALSE(item_property("AttentionIconPixmap", &error)) << "name and pixels never both answer";
        } else {
            EXPECT_FALSE(item_property("AttentionIconName", &error)) << "name and pixels never both answer";
            auto attention = item_property("AttentionIconPixmap");
            auto icon = item_property("IconPixmap");
            ASSERT_TRUE(attention && icon);
            // One picture for each of the three sizes.
            EXPECT_EQ(g_variant_n_children(const_cast<GVariant*>(attention->gobj())), 3u);
            // In the error state the icon is itself the error picture, so equality of the two
            // lists covers the sizes and every pixel.
            EXPECT_TRUE(attention->equal(*icon)) << "the error picture";
        }
        EXPECT_EQ(item_string("OverlayIconName"), "");
        auto overlay = item_property("OverlayIconPixmap");
        // Having no overlay is answered with an empty list, not refused the way the unused half of
        // a name and pixels pair is.
        ASSERT_TRUE(overlay);
        EXPECT_EQ(g_variant_n_children(const_cast<GVariant*>(overlay->gobj())), 0u);
        // Without this, `open_tray` would construct the next item while the old one still exists,
        // since the assignment destroys the old one last.
        m_tray.reset();
    }
}

// Uninstalled: pixels in three sizes, ARGB in network byte order. The
// up-to-date badge is green just above its check mark.
TEST_F(SniTrayTest, PixmapIconsAreArgbInNetworkOrder)
{
    start_watcher();
    open_tray(false);
    ASSERT_TRUE(wait_shown(true));
    m_tray->set_state(state_of(Phase::UpToDate));
    ASSERT_TRUE(run_main_loop_until([&] { return item_string("Status") == "Active" && menu()[0].label == "Up to date"; },
                                    kLongWaitMs));
    std::string error;
    EXPECT_FALSE(item_property("IconName", &error)) << "name and pixels never both answer";
    auto pixmaps = item_property("IconPixmap");
    ASSERT_TRUE(pixmaps);
    // Borrowed from `pixmaps`, so it is not released here.
    GVariant* array = const_cast<GVariant*>(pixmaps->gobj());
    ASSERT_EQ(g_variant_n_children(array), 3u);
    std::vector<int> sizes;
    for (gsize i = 0; i < 3; ++i) {
        gint32 width = 0, height = 0;
        GVariant* bytes = nullptr;
        // `@ay` hands over a new reference to the byte array, which is released at the end of the
        // round; `data` points into it and must not be used after that.
        g_variant_get_child(array, i, "(ii@ay)", &width, &height, &bytes);
        gsize length = 0;
        const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &length, 1));
        // Four bytes per pixel and no padding between rows: 22 x 22 x 4 = 1936 bytes for the
        // smallest size.
        EXPECT_EQ(length, static_cast<gsize>(width * height * 4));
        sizes.push_back(width);
        EXPECT_EQ(width, height);
        // (46, 36) of the 64-unit drawing.
        const int x = width * 46 / 64, y = width * 36 / 64;
        // Rows follow one another without gaps. At width 22 the point is x = 1012 / 64 = 15 and y
        // = 792 / 64 = 12, which gives the offset (12 * 22 + 15) * 4 = 1116.
        const guint8* p = data + (y * width + x) * 4;
        // In network order the alpha byte comes first, then red, green and blue, whatever the byte
        // order of the machine. Alpha must match exactly, while each colour may be off by 24.
        EXPECT_EQ(p[0], 0xff) << "opaque";
        EXPECT_NEAR(p[1], 0x2a, 24) << "red";
        EXPECT_NEAR(p[2], 0x9d, 24) << "green";
        EXPECT_NEAR(p[3], 0x3f, 24) << "blue";
        // A corner is clear.
        EXPECT_EQ(data[3 * 0], 0) << "alpha of the top-left pixel";
        g_variant_unref(bytes);
    }
    // The order counts too: the sizes have to be offered from small to large.
    EXPECT_EQ(sizes, (std::vector<int>{22, 32, 48}));
}

// The entries are greyed exactly while their actions are disabled (the
// model's guards), as a host reads them over dbusmenu, and a greyed entry
// clicked anyway does nothing.
TEST_F(SniTrayTest, EntriesFollowTheirActionsEnabledState)
{
    start_watcher();
    open_tray();
    start_host();
    ASSERT_TRUE(wait_shown(true));
    m_tray->set_state(state_of(Phase::UpToDate));
    // The cast is needed because `lookup_action` returns the general action type, which has no
    // `set_enabled`.
    auto sync = Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(m_actions->lookup_action("sync"));
    // Reads the menu anew on each call. When the entry is missing, the result is disabled and has
    // id 0, which lets the caller tell a missing entry from a greyed one.
    auto pause_entry = [this] {
        for (const auto& entry : menu())
            if (entry.label == "Pause Sync")
                return entry;
        MenuEntry none;
        none.enabled = false;
        return none;
    };
    ASSERT_TRUE(run_main_loop_until([&] { return pause_entry().enabled; }, kLongWaitMs));
    sync->set_enabled(false);
    ASSERT_TRUE(run_main_loop_until([&] { return !pause_entry().enabled && pause_entry().id != 0; }, kLongWaitMs));
    click_menu_entry(m_client, m_tray->bus_name(), SniTray::menu_path, pause_entry().id);
    // Gives a wrongly accepted click 200 ms to reach the action.
    run_main_loop_until([] { return false; }, 200);
    EXPECT_EQ(m_clicks["pause_resume"], 0);
    sync->set_enabled(true);
    ASSERT_TRUE(run_main_loop_until([&] { return pause_entry().enabled; }, kLongWaitMs));
    ASSERT_TRUE(click_menu_entry(m_client, m_tray->bus_name(), SniTray::menu_path, pause_entry().id));
    // Expecting exactly 1 also shows that the earlier click on the greyed entry was not merely
    // delayed.
    EXPECT_TRUE(run_main_loop_until([&] { return m_clicks["pause_resume"] == 1; }, kLongWaitMs));
}

}  // namespace

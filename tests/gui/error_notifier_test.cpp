// The error notifications against python3-dbusmock's notification daemon:
// one per error, none repeated while it stands, the switch honoured except
// for a sign-in needed again, and the "Show" button reaching the application.
#include "core/error_notifier.h"

#include "gui/sni_support.h"

#include <memory>

using namespace sni_support;
using test_support::run_main_loop_until;
using Phase = SyncState::Phase;

namespace {

constexpr char kDaemon[] = "org.freedesktop.Notifications";
constexpr char kDaemonPath[] = "/org/freedesktop/Notifications";
// The control interface dbusmock adds to the objects it plays. The tests use it to read and clear
// the recorded calls and to make the daemon emit a signal.
constexpr char kMock[] = "org.freedesktop.DBus.Mock";

SyncState state_of(Phase phase, const std::string& message = "", int exit_code = 0)
{
    SyncState state;
    state.phase = phase;
    state.message = message;
    state.exit_code = exit_code;
    return state;
}

// One call the daemon recorded. For CloseNotification only the method is filled in; the other
// fields stay empty or 0.
struct Sent {
    std::string method;  // Notify or CloseNotification
    std::string summary;
    std::string body;
    // Flat pairs of action key and label, as the Notify call carries them: four strings make two
    // actions.
    std::vector<std::string> actions;
    // The notification it replaces (0: a new one).
    std::uint32_t replaces = 0;
};

// Each test gets a daemon process and a notifier of its own, so no recorded call or remembered
// error passes from one test to the next; the application alone is shared.
class ErrorNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_daemon = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
        // The notifier is made only once the daemon owns its bus name, so the first notification
        // already has a receiver.
        ASSERT_TRUE(run_main_loop_until([&] { return m_client.has_owner(kDaemon); }, kLongWaitMs));
        // One application for the whole run, as a program has.
        static const auto app = [] {
            // Created once, on the first SetUp, and kept for the process. NON_UNIQUE lets it
            // register without claiming the name on the bus, and registering is required before an
            // application can send notifications.
            auto created = Gio::Application::create("org.nimbrel.ErrorNotifierTest", Gio::APPLICATION_NON_UNIQUE);
            created->register_application();
            return created;
        }();
        m_app = app;
        // The switch is passed as a function reading m_enabled, so a test can flip it in the
        // middle without making a new notifier.
        m_notifier = std::make_unique<ErrorNotifier>(*m_app.get(), [this] { return m_enabled; });
        // The application's intent, as the program has it.
        auto show_error = Gio::SimpleAction::create("show-error");
        show_error->signal_activate().connect([this](const Glib::VariantBase&) { ++m_shown; });
        m_app->add_action(show_error);
    }
    void TearDown() override
    {
        // The notifier goes while the application and the daemon are still there. The action has
        // to be removed because the application outlives the fixture, and its handler holds a
        // pointer to this fixture.
        m_notifier.reset();
        m_app->remove_action("show-error");
        m_daemon.reset();
    }

    // What the daemon was asked since the last look, once it has had `settle_ms` to arrive.
    std::vector<Sent> sent(int settle_ms = 300)
    {
        // The condition is never true, so the main loop runs for the whole of settle_ms. That is
        // also what makes an expected silence meaningful: a late notification has had time to show
        // up.
        run_main_loop_until([] { return false; }, settle_ms);
        auto reply = m_client.call(kDaemon, kDaemonPath, kMock, "GetCalls");
        // Clearing after reading is what makes the next call of sent() return new calls alone.
        m_client.call(kDaemon, kDaemonPath, kMock, "ClearCalls");
        std::vector<Sent> out;
        if (!reply)
            return out;
        GVariant* calls = g_variant_get_child_value(const_cast<GVariant*>(reply->gobj()), 0);
        for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
            const char* method = nullptr;
            GVariant* args = nullptr;
            // The timestamp is skipped, the method name is borrowed from the list and the
            // arguments are a new reference, hence the unref of args at the end of each round. The
            // name is copied into the Sent before the list is released.
            g_variant_get_child(calls, i, "(t&s@av)", nullptr, &method, &args);
            Sent call{method, {}, {}, {}, 0};
            if (call.method == "Notify") {
                auto arg = [&](gsize n) { return g_variant_get_variant(g_variant_get_child_value(args, n)); };
                // Positions follow the Notify signature: 0 application name, 1 replaced id, 2
                // icon, 3 summary, 4 body, 5 actions. Each argument is recorded inside a variant
                // and has to be unwrapped first.
                GVariant* replaces = arg(1);
                call.replaces = g_variant_get_uint32(replaces);
                g_variant_unref(replaces);
                GVariant* summary = arg(3);
                GVariant* body = arg(4);
                GVariant* actions = arg(5);
                call.summary = g_variant_get_string(summary, nullptr);
                call.body = g_variant_get_string(body, nullptr);
                for (gsize a = 0; a < g_variant_n_children(actions); ++a) {
                    GVariant* action = g_variant_get_child_value(actions, a);
                    call.actions.push_back(g_variant_get_string(action, nullptr));
                    g_variant_unref(action);
                }
            }
            // Other methods called on the daemon are left out, so the tests can compare the whole
            // list and not just search it.
            if (call.method == "Notify" || call.method == "CloseNotification")
                out.push_back(call);
            g_variant_unref(args);
        }
        g_variant_unref(calls);
        return out;
    }
    std::vector<std::string> summaries(const std::vector<Sent>& calls)
    {
        // A Notify becomes its summary and a withdrawal its method name, so one comparison checks
        // number, order and kind. A notification followed by its withdrawal reads {"Sync stopped",
        // "CloseNotification"}.
        std::vector<std::string> out;
        for (const auto& call : calls)
            out.push_back(call.method == "Notify" ? call.summary : call.method);
        return out;
    }
    void feed(const std::vector<SyncState>& states)
    {
        // The states go in back to back without the main loop running between them; what they
        // cause is collected by the next sent().
        for (const auto& state : states)
            m_notifier->set_state(state);
    }

    Client m_client;
    std::unique_ptr<Child> m_daemon;
    Glib::RefPtr<Gio::Application> m_app;
    std::unique_ptr<ErrorNotifier> m_notifier;
    bool m_enabled = true;
    int m_shown = 0;
};

TEST_F(ErrorNotifierTest, OneNotificationPerErrorNoneWhileItStands)
{
    const SyncState failed = state_of(Phase::Error, "the client exited with code 1", 1);
    feed({state_of(Phase::Starting), state_of(Phase::Syncing), failed});
    auto calls = sent();
    ASSERT_EQ(summaries(calls), std::vector<std::string>{"Sync stopped"});
    EXPECT_EQ(calls[0].body, "the client exited with code 1");
    // "default" is the key for a click on the notification itself, the second pair is the button.
    // Both have to be there for the last test's two ways of answering.
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "", "app.show-error", "Show"}));

    // Restarted and failing the same way: the same error still stands.
    feed({failed, state_of(Phase::Starting), state_of(Phase::Syncing), failed});
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{});

    // Another error is news.
    feed({state_of(Phase::Starting), state_of(Phase::Error, "the client exited with code 126", 126)});
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"Sync stopped"});

    // A completed pass ends it (its notification goes), and the first
    // error comes back as news.
    feed({state_of(Phase::Syncing), state_of(Phase::UpToDate)});
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"CloseNotification"});
    feed({state_of(Phase::Syncing), failed});
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"Sync stopped"});
}

// With several accounts each notification says whose it is, and one
// account's notification neither replaces nor withdraws another's.
TEST_F(ErrorNotifierTest, SeveralAccountsAreNamedAndKeepTheirOwnNotifications)
{
    bool several = false;
    // The name is a function, asked anew as notifications are made: while it returns an empty
    // string the summary has no prefix, and once several is set the same notifier says "OneDrive:
    // ".
    m_notifier->set_account("", [&several] { return several ? std::string("OneDrive") : std::string(); });
    ErrorNotifier work(*m_app.get(), [this] { return m_enabled; });
    // The account key ends up in the action: "work" gives app.show-error.work, while the empty key
    // of the first account keeps plain app.show-error.
    work.set_account("work", [] { return std::string("work"); });
    const SyncState failed = state_of(Phase::Error, "the client exited with code 1", 1);

    // Alone, the first account's notification is as it always was.
    feed({state_of(Phase::Syncing), failed});
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"Sync stopped"});
    feed({state_of(Phase::UpToDate)});
    // Discards the withdrawal caused by UpToDate, so that the next list starts with the
    // notifications of both accounts.
    sent();

    several = true;
    // The work account fails first, which fixes the order of the calls checked below.
    work.set_state(state_of(Phase::Syncing));
    work.set_state(failed);
    feed({state_of(Phase::Syncing), failed});
    auto calls = sent();
    ASSERT_EQ(summaries(calls), (std::vector<std::string>{"work: Sync stopped", "OneDrive: Sync stopped"}));
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "", "app.show-error.work", "Show"}));
    EXPECT_EQ(calls[1].actions, (std::vector<std::string>{"default", "", "app.show-error", "Show"}));
    work.notify_failed_items(2);
    calls = sent();
    ASSERT_EQ(summaries(calls), std::vector<std::string>{"work: Some items were not synced"});
    // Each account's space is its own: named, shown by its own window, and
    // withdrawn without the other's.
    work.notify_quota(drive_quota::Level::Nearing);
    m_notifier->notify_quota(drive_quota::Level::Critical);
    calls = sent();
    // In the second summary the first "OneDrive" is the account's name and the rest is the common
    // text. The levels differ as well, so a mix-up between the accounts would show.
    ASSERT_EQ(summaries(calls), (std::vector<std::string>{"work: OneDrive is nearly full",
                                                          "OneDrive: OneDrive is almost out of space"}));
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "", "app.show-error.work", "Show"}));
    EXPECT_EQ(calls[1].actions, (std::vector<std::string>{"default", "", "app.show", "Show"}));
    EXPECT_EQ(calls[1].replaces, 0u) << "the first account's warning replaced the other's";
    work.quota_recovered();
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"CloseNotification"});
    m_notifier->quota_recovered();
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"CloseNotification"});

    // The first one's pass withdraws its own notification alone.
    feed({state_of(Phase::UpToDate)});
    // Exactly one withdrawal is expected although the other account's error still stands; that one
    // goes with its own pass in the next step.
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"CloseNotification"});
    work.set_state(state_of(Phase::UpToDate));
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"CloseNotification"});
}

TEST_F(ErrorNotifierTest, FailedItemsAreToldWithTheirCountAndTheSwitchHolds)
{
    m_notifier->notify_failed_items(3);
    auto calls = sent();
    ASSERT_EQ(summaries(calls), std::vector<std::string>{"Some items were not synced"});
    EXPECT_EQ(calls[0].body, "3 items could not be synced. The Activity view lists them and why.");
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "", "app.show", "Show"}));
    // The wording follows the count: 3 gives "3 items" and "lists them", 1 gives "1 item" and
    // "lists it".
    m_notifier->notify_failed_items(1);
    EXPECT_EQ(sent()[0].body, "1 item could not be synced. The Activity view lists it and why.");
    // Two silent cases share one check: a count of zero with the switch on, then a real count with
    // the switch off.
    m_notifier->notify_failed_items(0);
    m_enabled = false;
    m_notifier->notify_failed_items(2);
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{});
}

// Each rise the quota model tells is one notification, which replaces the
// one of the lower level; the space coming back withdraws it.
TEST_F(ErrorNotifierTest, QuotaLevelsAreToldByNameAndWithdrawnWhenTheSpaceComesBack)
{
    using drive_quota::Level;
    // Listed from the lowest level to the highest, because the loop feeds them to one notifier and
    // expects each to replace the one before.
    const struct {
        Level level;
        const char* summary;
        const char* body;
    } cases[] = {
        {Level::Nearing, "OneDrive is nearly full", "Less than a tenth of your OneDrive space is left."},
        {Level::Critical, "OneDrive is almost out of space",
         "Less than 1% of your OneDrive space is left. Files stop uploading once it is full."},
        {Level::Exceeded, "OneDrive is full",
         "Files no longer upload to OneDrive. Free some space online, or get more."},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        m_notifier->notify_quota(c.level);
        const auto calls = sent();
        ASSERT_EQ(summaries(calls), std::vector<std::string>{c.summary});
        EXPECT_EQ(calls[0].body, c.body);
        EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "", "app.show", "Show"}));
        // One notification on the desktop: the next level replaces it.
        EXPECT_EQ(calls[0].replaces != 0, !first);
        first = false;
    }
    m_notifier->quota_recovered();
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"CloseNotification"});
    m_notifier->quota_recovered();
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{}) << "withdrawn once";
    // Level None is sent while the switch is still on, so its silence comes from the level and not
    // from the switch.
    m_notifier->notify_quota(Level::None);
    m_enabled = false;
    m_notifier->notify_quota(Level::Nearing);
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{});
}

TEST_F(ErrorNotifierTest, SignInNeededAgainAlwaysGoesOutAndOnlyAfterASignIn)
{
    struct Case {
        const char* name;
        bool enabled;
        std::vector<SyncState> states;
        std::vector<std::string> expected;
    };
    // Paused then SignedOut says nothing, as no earlier state showed a sign-in. After UpToDate,
    // two SignedOut in a row give one notification. With the switch off the sign-in still goes
    // out, but an error does not.
    const Case cases[] = {
        {"never signed in", true, {state_of(Phase::Paused), state_of(Phase::SignedOut)}, {}},
        {"signed in, then out", true,
         {state_of(Phase::Starting), state_of(Phase::UpToDate), state_of(Phase::SignedOut), state_of(Phase::SignedOut)},
         {"Sign-in needed"}},
        {"switch off: the sign-in still goes out", false,
         {state_of(Phase::Syncing), state_of(Phase::SignedOut)},
         {"Sign-in needed"}},
        {"switch off: errors do not", false,
         {state_of(Phase::Syncing), state_of(Phase::Error, "the client exited with code 1", 1)},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The notifier remembers whether there was a sign-in and which error stands, so each case
        // needs one without a history.
        m_notifier.reset();
        m_notifier = std::make_unique<ErrorNotifier>(*m_app.get(), [this] { return m_enabled; });
        m_enabled = c.enabled;
        // Empties the daemon's record, so calls left over from the case before are not counted for
        // this one.
        sent(0);
        feed(c.states);
        EXPECT_EQ(summaries(sent()), c.expected);
    }
}

TEST_F(ErrorNotifierTest, SignInNotificationIsWithdrawnAndComesAgainNextTime)
{
    feed({state_of(Phase::UpToDate), state_of(Phase::SignedOut)});
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"Sign-in needed"});
    feed({state_of(Phase::Starting), state_of(Phase::UpToDate)});
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"CloseNotification"});
    // SignedOut follows the UpToDate fed above, so it counts as a sign-in lost once more and is
    // announced again.
    feed({state_of(Phase::SignedOut)});
    EXPECT_EQ(summaries(sent()), std::vector<std::string>{"Sign-in needed"});
}

// The daemon says the user pressed "Show", or clicked the notification
// itself: the application's action runs. A notification answers one click.
TEST_F(ErrorNotifierTest, ShowButtonAndBodyReachTheApplication)
{
    // The id the daemon is expected to give the notification just sent. The daemon is new for this
    // test, so counting along from 0 gives 1 in the first round and 2 in the second.
    guint32 id = 0;
    for (const char* action : {"app.show-error", "default"}) {
        SCOPED_TRACE(action);
        // The message holds the action's name and so differs between the rounds. With the same
        // text the first error would still stand, and the second round would get no notification
        // to click.
        feed({state_of(Phase::Syncing), state_of(Phase::Error, std::string("failed for ") + action, 1)});
        ASSERT_EQ(summaries(sent()), std::vector<std::string>{"Sync stopped"});
        // dbusmock numbers its notifications from 1.
        ++id;
        const int before = m_shown;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
        g_variant_builder_add(&args, "v", g_variant_new_string(action));
        // Plays the user's click: the mock emits ActionInvoked with the notification's id and the
        // action key, and "us" gives it the types of those two arguments.
        ASSERT_TRUE(m_client.call(kDaemon, kDaemonPath, kMock, "EmitSignal",
                                  Glib::VariantContainerBase(g_variant_new("(sssav)", kDaemon, "ActionInvoked", "us",
                                                                           &args))));
        // The counter runs on across the rounds, so the wait is for one more than before the
        // click.
        EXPECT_TRUE(run_main_loop_until([&] { return m_shown == before + 1; }, kLongWaitMs));
    }
}

}  // namespace

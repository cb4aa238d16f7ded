// The client's systemd user service as ClientService sees it, against
// python3-dbusmock's systemd stand-in on a private session bus of the test's
// own (GTestDBus), never the session the tests run in.
#include "core/client_service.h"

#include <gio/gio.h>
#include <glibmm/main.h>
#include <glibmm/spawn.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

using test_support::run_main_loop_until;

namespace {

constexpr const char* kUnitPath = "/org/freedesktop/systemd1/unit/onedrive_service";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
// Long enough for an answer under AddressSanitizer on a busy machine, and
// shorter than the service's own call timeout (5 s): a check that waited for
// a timeout instead of an answer fails here.
constexpr int kAnswerMs = 3000;

// A private bus with nothing on it, and the systemd stand-in when started.
class SystemdStandIn {
public:
    // Only the bus is started here, so connect() works at once. m_control stays empty until
    // start_mock() sets it, and every helper that goes through call() needs it, so start_mock()
    // has to come before add_unit(), set_state(), announce_unit() and manager_calls().
    SystemdStandIn() : m_bus(g_test_dbus_new(G_TEST_DBUS_NONE))
    {
        g_test_dbus_up(m_bus);
        // The address exists only once the bus is up, so this line must follow g_test_dbus_up().
        m_address = g_test_dbus_get_bus_address(m_bus);
    }

    ~SystemdStandIn()
    {
        stop_mock();
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
    }

    // Each call opens a connection of its own, so the service under test shares none with
    // m_control. MESSAGE_BUS_CONNECTION makes GIO register with the bus daemon; without it the
    // connection has no name on the bus and gets no routed replies.
    Glib::RefPtr<Gio::DBus::Connection> connect() const
    {
        return Gio::DBus::Connection::create_for_address_sync(
            m_address, Gio::DBus::CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           Gio::DBus::CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    }

    void start_mock()
    {
        std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock", "--template", "systemd", "--session"};
        // g_test_dbus_up() pointed DBUS_SESSION_BUS_ADDRESS at the private bus.
        Glib::spawn_async("", argv, Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup(), &m_mock_pid);
        // Must be set before the wait below, because name_has_owner() already calls through it.
        m_control = connect();
        // Spawning returns as soon as the process is launched, long before Python has taken the
        // bus name, so the name's owner is polled for up to 20 s. A fatal failure here leaves only
        // this helper, but as it is called from SetUp(), googletest then skips the test body.
        bool up = run_main_loop_until([&] { return name_has_owner("org.freedesktop.systemd1"); }, 20000);
        ASSERT_TRUE(up) << "the systemd stand-in did not come up";
    }

    void stop_mock()
    {
        // Zero means never started or already stopped. kill() with pid 0 would signal the test's
        // whole process group.
        if (m_mock_pid <= 0)
            return;
        ::kill(m_mock_pid, SIGTERM);
        ::waitpid(m_mock_pid, nullptr, 0);
        m_mock_pid = 0;
    }

    void add_unit(const char* active_state)
    {
        call(kManagerPath, kMockInterface, "AddMockUnit", g_variant_new("(s)", ClientService::unit_name));
        set_state(active_state);
    }

    // Emits PropertiesChanged, as systemd does.
    void set_state(const char* active_state)
    {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "ActiveState", g_variant_new_string(active_state));
        // g_variant_new() consumes the builder, and the call takes over the floating arguments, so
        // neither is freed here.
        call(kUnitPath, kMockInterface, "UpdateProperties",
             g_variant_new("(sa{sv})", "org.freedesktop.systemd1.Unit", &properties));
    }

    // Sends UnitNew with the unit's name and object path, matching the signature "so". EmitSignal
    // wants its arguments as an array of variants, so each one is boxed with "v".
    void announce_unit()
    {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_string(ClientService::unit_name));
        g_variant_builder_add(&args, "v", g_variant_new_object_path(kUnitPath));
        call(kManagerPath, kMockInterface, "EmitSignal",
             g_variant_new("(sssav)", "org.freedesktop.systemd1.Manager", "UnitNew", "so", &args));
    }

    // The arguments of each call of `method` on the manager, as text.
    std::vector<std::string> manager_calls(const char* method)
    {
        GVariant* reply = call(kManagerPath, kMockInterface, "GetMethodCalls", g_variant_new("(s)", method));
        std::vector<std::string> calls;
        GVariantIter* iter = nullptr;
        // Unpacking "a(tav)" allocates an iterator that this method owns and frees below. The
        // outer parentheses are the reply tuple that wraps the array.
        g_variant_get(reply, "(a(tav))", &iter);
        guint64 when = 0;
        GVariant* args = nullptr;
        // g_variant_iter_loop() releases the previous round's `args` itself, so the body must not
        // unref it, and leaving the loop early would leak it. "@av" hands over the argument list
        // as one variant instead of unpacking it.
        while (g_variant_iter_loop(iter, "(t@av)", &when, &args)) {
            // FALSE leaves out type annotations, so a stop prints as [<'onedrive.service'>,
            // <'replace'>].
            gchar* text = g_variant_print(args, FALSE);
            calls.push_back(text);
            g_free(text);
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return calls;
    }

private:
    bool name_has_owner(const char* name)
    {
        GVariant* reply = call("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", name), "org.freedesktop.DBus");
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                   const char* name = "org.freedesktop.systemd1")
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_control->gobj(), name, path, interface, method, args,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        // A failed call marks the test as failed but does not end it.
        EXPECT_EQ(error, nullptr) << method << ": " << (error ? error->message : "");
        if (error)
            g_error_free(error);
        // The result is never null: after an error it is an empty tuple, sunk so that the caller
        // holds a full reference just as with a real reply.
        return reply ? reply : g_variant_ref_sink(g_variant_new("()"));
    }

    GTestDBus* m_bus;
    std::string m_address;
    Glib::RefPtr<Gio::DBus::Connection> m_control;
    GPid m_mock_pid = 0;
};

// Turns the asynchronous check into a plain call by running the main loop until the callback has
// come. Without an answer within kAnswerMs the result is nullopt, which equals neither true nor
// false, so a caller's EXPECT_EQ fails either way.
std::optional<bool> check(ClientService& service)
{
    std::optional<bool> answer;
    service.check([&](bool running) { answer = running; });
    run_main_loop_until([&] { return answer.has_value(); }, kAnswerMs);
    return answer;
}

TEST(ClientService, SessionWithoutSystemdAnswersNotRunningAtOnce)
{
    // start_mock() is not called, so nobody owns systemd's name on this bus.
    SystemdStandIn bus;
    ClientService service(bus.connect());
    EXPECT_EQ(check(service), false);

    // The optional tells "not called yet" from "called with false".
    std::optional<std::pair<bool, std::string>> stop;
    service.stop_service([&](bool stopped, const std::string& error) { stop.emplace(stopped, error); });
    ASSERT_TRUE(run_main_loop_until([&] { return stop.has_value(); }, kAnswerMs));
    // Nothing of a service runs, so Nimbrel may run its client; the reason
    // the stop itself failed is still told.
    EXPECT_TRUE(stop->first);
    EXPECT_NE(stop->second.find("org.freedesktop.systemd1"), std::string::npos) << stop->second;
}

class ClientServiceWithSystemd : public ::testing::Test {
protected:
    void SetUp() override { bus.start_mock(); }

    SystemdStandIn bus;
};

TEST_F(ClientServiceWithSystemd, UnitNotLoadedIsNotRunning)
{
    // Here systemd answers but does not know the unit, unlike the session above where nobody
    // answers at all.
    ClientService service(bus.connect());
    EXPECT_EQ(check(service), false);
    EXPECT_FALSE(service.is_running());
}

TEST_F(ClientServiceWithSystemd, EachActiveStateIsJudged)
{
    bus.add_unit("inactive");
    // The four states in which a client may still be running count as running, also
    // "deactivating", where it has not ended yet. All others, including the less usual
    // "maintenance", do not.
    const std::pair<const char*, bool> cases[] = {
        {"active", true},        {"reloading", true}, {"activating", true}, {"deactivating", true},
        {"inactive", false},     {"failed", false},   {"maintenance", false},
    };
    for (const auto& [state, running] : cases) {
        bus.set_state(state);
        // A new service for each state, so the result comes from its own check and not from
        // following an earlier change.
        ClientService service(bus.connect());
        EXPECT_EQ(check(service), running) << state;
        EXPECT_EQ(service.is_running(), running) << state;
    }
}

TEST_F(ClientServiceWithSystemd, ChangesOfTheUnitAreFollowed)
{
    bus.add_unit("active");
    ClientService service(bus.connect());
    std::vector<bool> changes;
    // Connected before the first check, because that first answer is itself reported as a change:
    // it is the leading true in the expected list.
    service.signal_running_changed().connect([&](bool running) { changes.push_back(running); });
    EXPECT_EQ(check(service), true);

    bus.set_state("inactive");
    // Waiting here keeps the two changes apart. If "activating" were set at once, the short false
    // in between could go unseen.
    EXPECT_TRUE(run_main_loop_until([&] { return changes.size() == 2; }, kAnswerMs));
    // systemd's wait before a restart: the client is back in a moment.
    bus.set_state("activating");
    EXPECT_TRUE(run_main_loop_until([&] { return changes.size() == 3; }, kAnswerMs));
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(service.is_running());
}

TEST_F(ClientServiceWithSystemd, UnitLoadedLaterIsNoticed)
{
    ClientService service(bus.connect());
    // The first check has to be over before the unit appears, so that only the announcement can
    // bring the news.
    EXPECT_EQ(check(service), false);
    bus.add_unit("active");
    bus.announce_unit();
    EXPECT_TRUE(run_main_loop_until([&] { return service.is_running(); }, kAnswerMs));
}

TEST_F(ClientServiceWithSystemd, StopGoesThroughSystemdAndAnswersWhenTheJobHasEnded)
{
    bus.add_unit("active");
    ClientService service(bus.connect());
    EXPECT_EQ(check(service), true);

    std::optional<std::pair<bool, std::string>> stop;
    service.stop_service([&](bool stopped, const std::string& error) { stop.emplace(stopped, error); });
    ASSERT_TRUE(run_main_loop_until([&] { return stop.has_value(); }, kAnswerMs));
    EXPECT_TRUE(stop->first);
    EXPECT_EQ(stop->second, "");
    EXPECT_FALSE(service.is_running());
    // Exactly one StopUnit call, for this unit and in mode "replace", shows that the stop was
    // asked of systemd and was not sent twice.
    EXPECT_EQ(bus.manager_calls("StopUnit"), (std::vector<std::string>{"[<'onedrive.service'>, <'replace'>]"}));
}

TEST_F(ClientServiceWithSystemd, ServiceGoneBeforeItsAnswerCallsNothing)
{
    bus.add_unit("active");
    bool called = false;
    {
        ClientService service(bus.connect());
        // The main loop does not run before the service is destroyed, so the answer is certain to
        // arrive after its end.
        service.check([&](bool) { called = true; });
    }
    // The condition never holds, so the loop runs the full 300 ms and gives a late answer time to
    // reach the callback.
    run_main_loop_until([] { return false; }, 300);
    EXPECT_FALSE(called);
}

}  // namespace

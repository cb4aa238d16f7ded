// The sleep watch against python3-dbusmock's logind on a private bus that
// this test starts and names as the system bus (DBUS_SYSTEM_BUS_ADDRESS), so
// the machine's own system bus is never touched.
#include "core/sleep_watch.h"

#include "support/test_support.h"

#include <giomm/dbusconnection.h>
#include <glibmm/spawn.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using test_support::run_main_loop_until;

namespace {

// Upper limit for the waits that expect something to happen. The waits that expect nothing pass
// their own, shorter times, since they run to the end.
constexpr int wait_ms = 10000;

Glib::VariantBase text(const std::string& s) { return Glib::Variant<Glib::ustring>::create(s); }

// A dbus-daemon of this test's own, and logind played by dbusmock on it.
class PrivateSystemBus {
public:
    PrivateSystemBus()
    {
        int out = -1;
        // --nofork keeps the daemon under the pid stored here, and DO_NOT_REAP_CHILD leaves it for
        // stop() to collect with waitpid().
        Glib::spawn_async_with_pipes("", std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                                                  "--print-address=1"},
                                     Glib::SPAWN_DO_NOT_REAP_CHILD | Glib::SPAWN_SEARCH_PATH,
                                     Glib::SlotSpawnChildSetup(), &m_daemon, nullptr, &out, nullptr);
        // The read blocks until the daemon has printed its address, so the bus is known before
        // anything is pointed at it. End of file also ends the loop.
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n')
            m_address += c;
        ::close(out);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
        // A connection made from the address is separate from GLib's shared system bus connection,
        // so the signals sent through it come from a different sender than the watch.
        m_bus = Gio::DBus::Connection::create_for_address_sync(
            m_address, Gio::DBus::CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           Gio::DBus::CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    }

    ~PrivateSystemBus()
    {
        // Clients go before the daemon. Without start_logind() the pid is still 0 and stop()
        // returns at once.
        stop(m_logind);
        m_bus->close_sync();
        stop(m_daemon);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // The mock is started with --system and finds this bus through the variable the constructor
    // set. It counts as started once it owns logind's name.
    bool start_logind()
    {
        Glib::spawn_async("", std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                                       "logind"},
                          Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup(), &m_logind);
        return run_main_loop_until([&] { return has_owner(SleepWatch::logind_name); }, wait_ms);
    }

    // PrepareForSleep(going_to_sleep) as logind sends it.
    void logind_says(bool going_to_sleep)
    {
        // EmitSignal takes interface, signal name, signature and an array of variants, hence the
        // one bool wrapped in a list beside the signature "b".
        auto args = Glib::Variant<std::vector<Glib::VariantBase>>::create({Glib::Variant<bool>::create(going_to_sleep)});
        m_bus->call_sync(SleepWatch::logind_path, "org.freedesktop.DBus.Mock", "EmitSignal",
                         Glib::VariantContainerBase::create_tuple(
                             {text(SleepWatch::logind_manager), text(SleepWatch::prepare_for_sleep), text("b"), args}),
                         SleepWatch::logind_name);
    }

    // The same signal from someone who is not logind.
    void impostor_says(bool going_to_sleep)
    {
        // Path, interface and signal name equal the real ones, so the sender is all that tells
        // this signal from logind's.
        m_bus->emit_signal(SleepWatch::logind_path, SleepWatch::logind_manager, SleepWatch::prepare_for_sleep, "",
                           Glib::VariantContainerBase::create_tuple(Glib::Variant<bool>::create(going_to_sleep)));
        m_bus->flush_sync();
    }

private:
    bool has_owner(const std::string& name)
    {
        // The bus itself answers, with false for a name nobody owns yet, so this can be polled
        // while the mock starts.
        auto reply = m_bus->call_sync("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                      Glib::VariantContainerBase::create_tuple(text(name)), "org.freedesktop.DBus");
        Glib::Variant<bool> owned;
        reply.get_child(owned, 0);
        return owned.get();
    }

    // Takes the pid by reference to set it back to 0, which makes a second call harmless.
    static void stop(Glib::Pid& pid)
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        Glib::spawn_close_pid(pid);
        pid = 0;
    }

    Glib::Pid m_daemon = 0;
    Glib::Pid m_logind = 0;
    std::string m_address;
    Glib::RefPtr<Gio::DBus::Connection> m_bus;
};

// Writes the signals down as one string, so order and repeats show in a plain comparison. The
// handlers keep this object's address, so it must stay in place while the watch can emit.
struct Seen {
    explicit Seen(SleepWatch& watch)
    {
        watch.signal_suspending().connect([this] { events += "sleep "; });
        watch.signal_resumed().connect([this] { events += "wake "; });
    }
    std::string events;
};

// First, before any bus exists: GLib keeps the system bus once it has one.
TEST(SleepWatch, NoSystemBusIsQuiet)
{
    test_support::TempDir dir;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir / "no-bus").c_str(), 1);
    testing::internal::CaptureStderr();
    {
        SleepWatch watch;
        // The condition stays false, so the loop runs its whole 300 ms and a failed connection has
        // time to be reported.
        run_main_loop_until([] { return false; }, 300);
        EXPECT_FALSE(watch.watching());
    }
    // Gone before the bus could answer: the answer reaches nothing.
    { SleepWatch gone; }
    run_main_loop_until([] { return false; }, 200);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(SleepWatch, LogindSleepAndWakeReachTheOwner)
{
    if (::access("/usr/bin/python3", X_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-dbusmock is not installed";
    // Comes before the watch because its constructor sets the address the watch connects to.
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.start_logind());
    SleepWatch watch;
    Seen seen(watch);
    // The bus does not store signals for late subscribers, so nothing may be sent until the watch
    // is listening.
    ASSERT_TRUE(run_main_loop_until([&] { return watch.watching(); }, wait_ms));

    bus.logind_says(true);
    ASSERT_TRUE(run_main_loop_until([&] { return seen.events == "sleep "; }, wait_ms)) << seen.events;
    bus.logind_says(false);
    ASSERT_TRUE(run_main_loop_until([&] { return seen.events == "sleep wake "; }, wait_ms)) << seen.events;

    // Another process on the bus cannot fake a wake-up; logind's next
    // signal shows the fake would have arrived by now.
    bus.impostor_says(false);
    bus.logind_says(true);
    // "sleep wake " is 11 characters, so more than 11 means a third event. Had the fake arrived,
    // the text would start "sleep wake wake " and the comparison below would fail.
    ASSERT_TRUE(run_main_loop_until([&] { return seen.events.size() > 11; }, wait_ms));
    EXPECT_EQ(seen.events, "sleep wake sleep ");
}

TEST(SleepWatch, BusThatGoesAwayDoesNotEndTheProgram)
{
    auto bus = std::make_unique<PrivateSystemBus>();
    SleepWatch watch;
    // No logind was started on this bus, so the watch has to be listening without one.
    ASSERT_TRUE(run_main_loop_until([&] { return watch.watching(); }, wait_ms));
    bus.reset();
    // GLib by default ends the process when its shared bus connection closes, so merely getting
    // past this wait is the result being tested.
    run_main_loop_until([] { return false; }, 300);
    SUCCEED() << "still running";
}

}  // namespace

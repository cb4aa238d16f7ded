#pragma once

#include <giomm/dbusconnection.h>
#include <sigc++/signal.h>
#include <sigc++/trackable.h>

// Tells when the machine goes to sleep and when it wakes, from logind's
// PrepareForSleep signal on the system bus. A client that died while the
// machine slept is expected, not an error: its owner restarts it quietly on
// signal_resumed(). Without a system bus, or without logind on it, the
// signals simply never come.
class SleepWatch : public sigc::trackable {
public:
    // Reaches the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard
    // socket) without blocking: the subscription stands once the main loop
    // has run.
    SleepWatch();
    ~SleepWatch();
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;

    // Subscribed to logind's signal (a system bus was reached).
    bool watching() const { return m_subscription != 0; }

    sigc::signal<void()>& signal_suspending() { return m_suspending; }
    sigc::signal<void()>& signal_resumed() { return m_resumed; }

    static constexpr const char* logind_name = "org.freedesktop.login1";
    static constexpr const char* logind_path = "/org/freedesktop/login1";
    static constexpr const char* logind_manager = "org.freedesktop.login1.Manager";
    static constexpr const char* prepare_for_sleep = "PrepareForSleep";

private:
    void on_bus(Glib::RefPtr<Gio::AsyncResult>& result);
    void on_prepare_for_sleep(const Glib::RefPtr<Gio::DBus::Connection>& connection, const Glib::ustring& sender,
                              const Glib::ustring& path, const Glib::ustring& interface,
                              const Glib::ustring& signal, const Glib::VariantContainerBase& parameters);

    Glib::RefPtr<Gio::Cancellable> m_cancellable;
    Glib::RefPtr<Gio::DBus::Connection> m_bus;
    guint m_subscription = 0;
    sigc::signal<void()> m_suspending;
    sigc::signal<void()> m_resumed;
};

#pragma once

#include <giomm/cancellable.h>
#include <giomm/dbusconnection.h>
#include <sigc++/sigc++.h>

#include <functional>
#include <string>
#include <vector>

// Whether the OneDrive client already runs as the user's systemd service
// (`systemctl --user enable --now onedrive`), asked of systemd on the session
// bus: the manager's GetUnit("onedrive.service"), then the unit's
// ActiveState. A service that systemd is starting, restarting or stopping
// counts as running: its client is there, or back in a moment, and a client
// of Nimbrel's own would compete with it for one folder and one database.
//
// A session without systemd (nobody owns its bus name, which is answered at
// once: the bus is not asked to start it) or with no such unit loaded counts
// as "not running". Everything is asynchronous; answers come on the main loop.
// After the first answer about a loaded unit, changes of its ActiveState are
// followed and announced by signal_running_changed().
class ClientService : public sigc::trackable {
public:
    static constexpr const char* unit_name = "onedrive.service";
    // The unit of a further account, named as the client's documentation
    // names the copy of onedrive.service that runs it with --confdir.
    static std::string unit_name_of(const std::string& account);

    using CheckSlot = std::function<void(bool running)>;
    // stopped: no client of the service runs now (also when there is no
    // systemd to ask); error: what went wrong on the way, "" when nothing did.
    using StopSlot = std::function<void(bool stopped, const std::string& error)>;

    // The session bus, connected to when first needed; the unit of the
    // account `account` ("" for the first, onedrive.service).
    explicit ClientService(const std::string& account = {});
    explicit ClientService(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& account = {});

    const std::string& unit() const { return m_unit; }
    ~ClientService();
    ClientService(const ClientService&) = delete;
    ClientService& operator=(const ClientService&) = delete;

    // Asks systemd afresh; `done` gets the answer (also kept in is_running()).
    void check(CheckSlot done);
    // Stops the unit through systemd (StopUnit "replace") and answers once
    // systemd's job for it has ended.
    void stop_service(StopSlot done);

    // The last answer; false before the first one.
    bool is_running() const { return m_running; }
    sigc::signal<void, bool>& signal_running_changed() { return m_running_changed; }

    // The ActiveState values that mean a client of the service runs, or runs
    // again in a moment.
    static bool state_is_running(const std::string& active_state);

private:
    void with_bus(std::function<void()> then);
    void read_state(CheckSlot done);
    void read_active_state(const std::string& unit_path, CheckSlot done);
    void follow_unit(const std::string& unit_path);
    void follow_unit_appearing();
    void on_unit_properties_changed(const Glib::VariantContainerBase& parameters);
    void set_running(bool running);
    void unsubscribe_all();

    std::string m_unit;
    Glib::RefPtr<Gio::DBus::Connection> m_bus;
    Glib::RefPtr<Gio::Cancellable> m_cancellable = Gio::Cancellable::create();
    std::vector<std::function<void()>> m_waiting_for_bus;
    bool m_bus_failed = false;
    bool m_running = false;
    std::string m_followed_unit_path;
    guint m_properties_subscription = 0;
    guint m_unit_new_subscription = 0;
    std::vector<guint> m_job_subscriptions;
    sigc::signal<void, bool> m_running_changed;
};

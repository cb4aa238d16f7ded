#pragma once

#include <sigc++/signal.h>

#include <memory>

// Whether the system says a network is there: GLib's kept network monitor
// (netlink, NetworkManager or the portal, whichever the desktop has) behind a
// small interface, so that tests can say "available" and "gone" themselves.
class NetworkAvailability {
public:
    virtual ~NetworkAvailability() = default;

    // The monitor of this session (Gio::NetworkMonitor::get_default()).
    static std::shared_ptr<NetworkAvailability> system();

    virtual bool available() const = 0;

    // Emitted with the new answer whenever the monitor reports a change; the
    // answer can be the same as before (a route came or went).
    sigc::signal<void(bool)>& signal_changed() { return m_changed; }

protected:
    NetworkAvailability() = default;
    NetworkAvailability(const NetworkAvailability&) = delete;
    NetworkAvailability& operator=(const NetworkAvailability&) = delete;

private:
    sigc::signal<void(bool)> m_changed;
};

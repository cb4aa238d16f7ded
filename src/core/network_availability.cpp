#include "core/network_availability.h"

#include <gio/gio.h>
#include <giomm/networkmonitor.h>

namespace {

class GioNetworkAvailability : public NetworkAvailability {
public:
    // Gio::NetworkMonitor::get_default() of giomm 2.66 hands out GLib's
    // singleton without a reference of its own, so the first RefPtr to go
    // frees the monitor that GLib keeps handing out. Take one.
    GioNetworkAvailability() : m_monitor(Glib::wrap(g_network_monitor_get_default(), true))
    {
        m_connection = m_monitor->signal_network_changed().connect(
            [this](bool available) { signal_changed().emit(available); });
    }
    ~GioNetworkAvailability() override { m_connection.disconnect(); }

    bool available() const override { return m_monitor->get_network_available(); }

private:
    Glib::RefPtr<Gio::NetworkMonitor> m_monitor;
    sigc::connection m_connection;
};

}  // namespace

std::shared_ptr<NetworkAvailability> NetworkAvailability::system()
{
    return std::make_shared<GioNetworkAvailability>();
}

#include "core/network_availability.h"

#include <giomm/networkmonitor.h>

namespace {

class GioNetworkAvailability : public NetworkAvailability {
public:
    GioNetworkAvailability() : m_monitor(Gio::NetworkMonitor::get_default())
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

#include "core/network_wait.h"

#include <glib.h>
#include <glibmm/main.h>

#include <algorithm>
#include <utility>

NetworkWait::Timer NetworkWait::main_loop_timer()
{
    return [](Milliseconds delay, std::function<void()> work) {
        auto once = [work = std::move(work)] {
            work();
            return false;
        };
        const auto ms = static_cast<unsigned int>(std::max<Milliseconds::rep>(0, delay.count()));
        // Whole seconds let GLib wake for this together with the other
        // once-a-second timers of the program instead of on its own.
        if (ms >= 1000 && ms % 1000 == 0)
            return Glib::signal_timeout().connect_seconds(once, ms / 1000);
        return Glib::signal_timeout().connect(once, ms);
    };
}

NetworkWait::NetworkWait(std::shared_ptr<NetworkAvailability> network)
    : NetworkWait(std::move(network), Delays())
{
}

NetworkWait::NetworkWait(std::shared_ptr<NetworkAvailability> network, Delays delays, Timer timer)
    : m_network(std::move(network)), m_delays(std::move(delays)), m_timer(std::move(timer))
{
    if (m_delays.backoff.empty())
        m_delays.backoff.push_back(Delays().backoff.back());
    m_available = m_network->available();
    m_network_connection =
        m_network->signal_changed().connect(sigc::mem_fun(*this, &NetworkWait::on_network_changed));
}

NetworkWait::~NetworkWait()
{
    m_network_connection.disconnect();
    m_backoff.disconnect();
    m_settle.disconnect();
}

void NetworkWait::begin()
{
    if (m_waiting)
        return;
    m_waiting = true;
    // Only a change from here on counts: a monitor that already says
    // "available" has been contradicted by the client, and only the growing
    // delay tries again.
    m_available = m_network->available();
    const std::size_t step = std::min(m_steps_taken, m_delays.backoff.size() - 1);
    ++m_steps_taken;
    const Milliseconds delay = m_delays.backoff[step];
    g_debug("Waiting for the network: next try in %lld s at the latest",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
    m_backoff = m_timer(delay, [this] { retry(); });
}

void NetworkWait::cancel()
{
    m_waiting = false;
    m_steps_taken = 0;
    m_backoff.disconnect();
    m_settle.disconnect();
}

void NetworkWait::on_network_changed(bool available)
{
    const bool was_available = m_available;
    m_available = available;
    if (!m_waiting)
        return;
    if (!available) {
        // Gone again before it settled: the next return decides.
        m_settle.disconnect();
        return;
    }
    if (was_available || m_settle.connected())
        return;
    m_settle = m_timer(m_delays.settle, [this] { retry(); });
}

void NetworkWait::retry()
{
    m_waiting = false;
    m_backoff.disconnect();
    m_settle.disconnect();
    m_retry.emit();
}

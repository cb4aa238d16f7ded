#pragma once

#include "core/network_availability.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// Waits, after a run that ended because the service could not be reached,
// for the moment to try again: at once when the network monitor reports the
// network back, and otherwise after a growing delay, so that a monitor that
// answers wrongly (it says "available" while the client keeps failing, or it
// never notices the network coming back) cannot leave the user stranded.
// It owns no process: its owner starts the client on signal_retry().
class NetworkWait {
public:
    using Milliseconds = std::chrono::milliseconds;

    struct Delays {
        // The waits between tries while no network comes back; the last one
        // repeats for as long as the waiting lasts.
        std::vector<Milliseconds> backoff{std::chrono::seconds(30), std::chrono::minutes(1),
                                          std::chrono::minutes(2), std::chrono::minutes(5)};
        // How long the network must stay back before the try. Monitors report
        // a network as soon as a default route exists, which is often a moment
        // before the resolver has its servers; a link that flaps within this
        // time gives one try, not one per flap.
        Milliseconds settle = std::chrono::seconds(1);
    };

    // Calls `work` once after `delay` on the main loop, unless the returned
    // connection is disconnected first.
    using Timer = std::function<sigc::connection(Milliseconds delay, std::function<void()> work)>;
    static Timer main_loop_timer();

    explicit NetworkWait(std::shared_ptr<NetworkAvailability> network);
    NetworkWait(std::shared_ptr<NetworkAvailability> network, Delays delays, Timer timer = main_loop_timer());
    ~NetworkWait();
    NetworkWait(const NetworkWait&) = delete;
    NetworkWait& operator=(const NetworkWait&) = delete;

    // Starts waiting after a network end. Each begin() since the last
    // cancel() waits one step longer; a begin() while waiting changes nothing.
    void begin();
    // Stops waiting and forgets the steps taken: the user switched sync off,
    // a run was started by other means, or the client reached the service.
    void cancel();

    bool waiting() const { return m_waiting; }

    // Time to start the client again. The waiting has ended with it; a
    // further network end calls begin() again.
    sigc::signal<void()>& signal_retry() { return m_retry; }

private:
    void on_network_changed(bool available);
    void retry();

    std::shared_ptr<NetworkAvailability> m_network;
    Delays m_delays;
    Timer m_timer;
    bool m_waiting = false;
    bool m_available = false;
    std::size_t m_steps_taken = 0;
    sigc::connection m_network_connection;
    sigc::connection m_backoff;
    sigc::connection m_settle;
    sigc::signal<void()> m_retry;
};

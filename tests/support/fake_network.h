#pragma once

// A network monitor the test answers for, and timers that fire only when the
// test says so: NetworkWait's two outside inputs, for tests of whatever
// waits for the network.
#include <gtest/gtest.h>
#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <functional>
#include <list>
#include <vector>

#include "core/network_availability.h"
#include "core/network_wait.h"

namespace test_support {

class FakeNetwork : public NetworkAvailability {
public:
    explicit FakeNetwork(bool available = false) : m_available(available) {}
    bool available() const override { return m_available; }
    void set(bool available)
    {
        m_available = available;
        signal_changed().emit(available);
    }

private:
    bool m_available;
};

// Each timer remembers its delay.
class FakeTimers {
public:
    using Ms = NetworkWait::Milliseconds;

    NetworkWait::Timer timer()
    {
        return [this](Ms delay, std::function<void()> work) {
            m_all.emplace_back();
            Pending& pending = m_all.back();
            pending.delay = delay;
            pending.connection = pending.fire.connect(work);
            return pending.connection;
        };
    }

    // The delays of the timers still waiting.
    std::vector<Ms> pending_delays() const
    {
        std::vector<Ms> delays;
        for (const auto& p : m_all)
            if (p.connection.connected())
                delays.push_back(p.delay);
        return delays;
    }

    // Every delay asked for, in order.
    std::vector<Ms> requested_delays() const
    {
        std::vector<Ms> delays;
        for (const auto& p : m_all)
            delays.push_back(p.delay);
        return delays;
    }

    // Fires the pending timer of `delay` (the only one, as a test expects).
    void fire(Ms delay)
    {
        for (auto& p : m_all) {
            if (p.connection.connected() && p.delay == delay) {
                sigc::connection c = p.connection;
                p.fire.emit();
                c.disconnect();
                return;
            }
        }
        ADD_FAILURE() << "no pending timer of " << delay.count() << " ms";
    }

private:
    struct Pending {
        Ms delay;
        sigc::signal<void()> fire;
        sigc::connection connection;
    };
    std::list<Pending> m_all;
};

}  // namespace test_support

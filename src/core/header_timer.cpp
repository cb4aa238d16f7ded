#include "core/header_timer.h"

#include "core/activity_header.h"

#include <glib.h>
#include <glibmm/main.h>

#include <algorithm>
#include <utility>

HeaderTimer::HeaderTimer(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return g_get_real_time() / 1000; };
}

HeaderTimer::~HeaderTimer() { m_timeout.disconnect(); }

std::string HeaderTimer::text() const { return activity_header::header_text(m_state, m_clock() / 1000); }

void HeaderTimer::set_state(const SyncState& state)
{
    m_state = state;
    if (m_running) {
        announce();
        schedule();
    }
}

void HeaderTimer::start()
{
    m_running = true;
    m_last_text.clear();
    announce();
    schedule();
}

void HeaderTimer::stop()
{
    m_running = false;
    m_timeout.disconnect();
    m_scheduled_delay_ms.reset();
}

void HeaderTimer::announce()
{
    std::string now = text();
    if (now == m_last_text)
        return;
    m_last_text = std::move(now);
    signal_text.emit(m_last_text);
}

void HeaderTimer::schedule()
{
    m_timeout.disconnect();
    m_scheduled_delay_ms = activity_header::next_change_delay_ms(m_state, m_clock());
    if (!m_scheduled_delay_ms)
        return;
    // One millisecond late rather than early: a wake-up just before the
    // boundary would find the old text and need a second one.
    const auto delay = static_cast<unsigned>(std::max<std::int64_t>(*m_scheduled_delay_ms, 0) + 1);
    m_timeout = Glib::signal_timeout().connect(sigc::mem_fun(*this, &HeaderTimer::on_timeout), delay);
}

bool HeaderTimer::on_timeout()
{
    // This source ends by returning false; forgetting it keeps schedule()
    // from disconnecting it while it runs.
    m_timeout = sigc::connection();
    announce();
    schedule();
    return false;
}

#include "core/output_pacing.h"

#include <algorithm>
#include <cmath>

OutputPacing::OutputPacing(std::chrono::milliseconds wait) : m_wait(wait) {}

bool OutputPacing::wait_after(std::size_t bytes, std::size_t asked, Clock::time_point now)
{
    if (m_wait.count() <= 0)
        return false;
    const double since = std::chrono::duration<double, std::milli>(now - m_last).count();
    m_recent = m_recent * std::exp(-std::max(since, 0.0) / static_cast<double>(m_wait.count())) +
               static_cast<double>(bytes);
    m_last = now;
    // A full read leaves more in the pipe: reading on is what empties it.
    return bytes < asked && m_recent < static_cast<double>(trickle_bytes);
}

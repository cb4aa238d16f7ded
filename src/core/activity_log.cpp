#include "core/activity_log.h"

#include "core/login_output.h"

namespace {

// Enough for the detail lines of a client that prints long lines, small
// enough to redact at every error.
constexpr std::size_t recent_output_bytes = 2 * ActivityLog::detail_bytes;

}  // namespace

ActivityLog::ActivityLog(std::size_t capacity) : m_capacity(capacity > 0 ? capacity : 1),
                                                 m_recent_output(recent_output_bytes)
{
}

void ActivityLog::note_output(const std::string& chunk) { m_recent_output.append(chunk); }

bool ActivityLog::carries_details(ActivityEvent::Kind kind)
{
    return kind == ActivityEvent::Kind::Error || kind == ActivityEvent::Kind::RunFailed ||
           kind == ActivityEvent::Kind::SignInNeeded;
}

std::string ActivityLog::details_for(const ActivityEvent& event) const
{
    std::string lines = event.details.empty() ? m_recent_output.text() : event.details;
    // The event's own line goes last when the output given so far lacks it.
    if (!event.text.empty() && lines.find(event.text) == std::string::npos) {
        if (!lines.empty() && lines.back() != '\n')
            lines += '\n';
        lines += event.text;
    }
    // Redacted before it is cut, so no cut can leave part of a token in
    // a form that no longer looks like one.
    return last_lines_for_display(login::redact_tokens(lines), detail_lines, detail_bytes);
}

void ActivityLog::add(std::vector<ActivityEvent> batch)
{
    if (batch.empty())
        return;
    if (batch.size() > m_capacity)
        batch.erase(batch.begin(), batch.end() - static_cast<std::ptrdiff_t>(m_capacity));
    for (ActivityEvent& event : batch)
        if (carries_details(event.kind))
            event.details = details_for(event);
        else
            event.details.clear();
    const std::size_t overflow = m_events.size() + batch.size();
    if (overflow > m_capacity)
        m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(overflow - m_capacity));
    m_events.insert(m_events.end(), batch.begin(), batch.end());
    signal_added.emit(batch);
}

const ActivityEvent& ActivityLog::newest(std::size_t index) const { return m_events[m_events.size() - 1 - index]; }

std::vector<ActivityEvent> ActivityLog::newest_first() const { return {m_events.rbegin(), m_events.rend()}; }

void ActivityLog::clear() { m_events.clear(); }

#include "core/activity_reader.h"

#include <utility>

namespace {

using Kind = ClientLine::Kind;
using Event = ActivityEvent::Kind;

// The file event a line gives, if it gives one.
bool file_event(Kind kind, Event& event)
{
    switch (kind) {
    case Kind::Downloaded: event = Event::Downloaded; return true;
    case Kind::UploadedNew:
    case Kind::UploadedModified: event = Event::Uploaded; return true;
    case Kind::DeletedLocally: event = Event::DeletedLocally; return true;
    case Kind::DeletedOnline: event = Event::DeletedOnline; return true;
    default: return false;
    }
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

ActivityReader::ActivityReader(std::string sync_dir) : m_sync_dir(std::move(sync_dir)) {}

std::vector<ActivityEvent> ActivityReader::read(std::string_view chunk, std::int64_t unix_time)
{
    std::vector<ActivityEvent> events;
    m_lines.feed(chunk, m_sync_dir, [&](const ClientLine& line, std::string_view text) {
        apply(line, text, unix_time, events);
    });
    return events;
}

void ActivityReader::reset()
{
    m_lines.reset();
    m_changes_in_pass = 0;
    m_pass_told = false;
    m_offline = false;
}

void ActivityReader::apply(const ClientLine& line, std::string_view text, std::int64_t unix_time,
                           std::vector<ActivityEvent>& events)
{
    Event kind;
    if (file_event(line.kind, kind)) {
        events.push_back({kind, unix_time, line.path, {}, 0, {}});
        ++m_changes_in_pass;
        m_pass_told = false;
        m_offline = false;
        return;
    }
    // Lines that ask for a resync or a sign-in are the run's end; the one
    // who judges the run makes those events. Its error line is still shown.
    if (line.severity == ClientLine::Severity::Error && line.kind != Kind::NetworkLost)
        events.push_back({Event::Error, unix_time, {}, trimmed(text), 0, {}});
    else if (line.severity == ClientLine::Severity::Warning)
        events.push_back({Event::Warning, unix_time, {}, trimmed(text), 0, {}});

    switch (line.kind) {
    case Kind::PassStarted:
    case Kind::SyncingChanges:
        m_changes_in_pass = 0;
        m_pass_told = false;
        break;
    case Kind::PassCompleted:
        // A 2.5 client ends a pass that found nothing twice ("No changes or
        // items ..." and "Sync with ... is complete"): one pass, one event.
        if (!m_pass_told)
            events.push_back({Event::PassCompleted, unix_time, {}, {}, m_changes_in_pass, {}});
        m_pass_told = true;
        m_changes_in_pass = 0;
        m_offline = false;
        break;
    case Kind::NetworkLost:
        // A client offline repeats its network lines at every retry.
        if (!m_offline)
            events.push_back({Event::Offline, unix_time, {}, trimmed(text), 0, {}});
        m_offline = true;
        break;
    case Kind::NetworkRestored:
        m_offline = false;
        break;
    default:
        break;
    }
}

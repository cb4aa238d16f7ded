#include "core/pass_summary.h"

#include <algorithm>

namespace {

// Stands in for ngettext until the program has a catalogue: picks the form
// for `n` and puts the number in place of "%d".
std::string plural(int n, const char* singular, const char* plural_form)
{
    std::string text = n == 1 ? singular : plural_form;
    const auto at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, std::to_string(n));
    return text;
}

struct Phrase {
    int PassSummary::*count;
    // The first phrase names the files; the ones after it only the verb.
    const char* first_singular;
    const char* first_plural;
    const char* next_singular;
    const char* next_plural;
};

const Phrase phrases[] = {
    {&PassSummary::downloaded, "1 file downloaded", "%d files downloaded", "1 downloaded", "%d downloaded"},
    {&PassSummary::uploaded, "1 file uploaded", "%d files uploaded", "1 uploaded", "%d uploaded"},
    {&PassSummary::deleted, "1 file deleted", "%d files deleted", "1 deleted", "%d deleted"},
};

constexpr char separator[] = ", ";

}  // namespace

void PassSummary::count(const ActivityEvent& event)
{
    switch (event.kind) {
    case ActivityEvent::Kind::Downloaded:
        ++downloaded;
        ++m_files_in_pass;
        break;
    case ActivityEvent::Kind::Uploaded:
        ++uploaded;
        ++m_files_in_pass;
        break;
    case ActivityEvent::Kind::DeletedLocally:
    case ActivityEvent::Kind::DeletedOnline:
        ++deleted;
        ++m_files_in_pass;
        break;
    case ActivityEvent::Kind::PassCompleted:
        other_changes += std::max(0, event.count - m_files_in_pass);
        m_files_in_pass = 0;
        break;
    default:
        break;
    }
}

void PassSummary::count(const std::vector<ActivityEvent>& events)
{
    for (const ActivityEvent& event : events)
        count(event);
}

PassSummary& PassSummary::operator+=(const PassSummary& other)
{
    downloaded += other.downloaded;
    uploaded += other.uploaded;
    deleted += other.deleted;
    other_changes += other.other_changes;
    return *this;
}

bool PassSummary::changed_anything() const { return downloaded + uploaded + deleted + other_changes > 0; }

std::string PassSummary::text() const
{
    std::string text;
    for (const Phrase& phrase : phrases) {
        const int n = this->*phrase.count;
        if (n == 0)
            continue;
        if (text.empty())
            text = plural(n, phrase.first_singular, phrase.first_plural);
        else
            text += separator + plural(n, phrase.next_singular, phrase.next_plural);
    }
    if (text.empty() && other_changes > 0)
        text = plural(other_changes, "1 change synced", "%d changes synced");
    return text;
}

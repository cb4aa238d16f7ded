#include "core/pass_summary.h"

#include "core/translation.h"

#include <glib/gi18n.h>

#include <algorithm>

// A singular and plural pair for a table, extracted as ngettext's are and
// translated where the number is known.
#define NP_(singular, plural) singular, plural

namespace {

struct Phrase {
    int PassSummary::*count;
    // The first phrase names the files; the ones after it only the verb.
    const char* first_singular;
    const char* first_plural;
    const char* next_singular;
    const char* next_plural;
};

const Phrase phrases[] = {
    // TRANSLATORS: a pass's summary joins these with ", ": "3 files
    // downloaded, 1 uploaded"; the later parts name only the verb.
    {&PassSummary::downloaded, NP_("1 file downloaded", "%d files downloaded"), NP_("1 downloaded", "%d downloaded")},
    {&PassSummary::uploaded, NP_("1 file uploaded", "%d files uploaded"), NP_("1 uploaded", "%d uploaded")},
    {&PassSummary::deleted, NP_("1 file deleted", "%d files deleted"), NP_("1 deleted", "%d deleted")},
};

// TRANSLATORS: between the parts of a pass's summary.
const char* separator() { return _(", "); }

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
            text = translation::count_text(phrase.first_singular, phrase.first_plural, n);
        else
            text += separator() + translation::count_text(phrase.next_singular, phrase.next_plural, n);
    }
    if (text.empty() && other_changes > 0)
        text = translation::count_text("1 change synced", "%d changes synced", other_changes);
    return text;
}

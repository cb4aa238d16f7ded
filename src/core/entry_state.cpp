/*
 * Pairs each state with its English text in one table, read in both directions, and works out
 * which state an entry shows from its own state and the news of its contents. Translation happens
 * only when a text is asked for display.
 */
#include "core/entry_state.h"

#include <glib/gi18n.h>

namespace {

struct Named {
    EntryState state;
    const char* text;
};

// The Unknown row must stay first, as entry_state_message_id falls back to it for a state without
// a row. N_ only marks a text for translators; entry_state_text looks the translation up.
constexpr Named kNames[] = {
    {EntryState::Unknown, N_("Unknown")},         {EntryState::Pending, N_("Pending")},
    {EntryState::Uploading, N_("Uploading")},     {EntryState::Downloading, N_("Downloading")},
    {EntryState::Synced, N_("Synced")},           {EntryState::OnlineOnly, N_("Online-only")},
    {EntryState::Skipped, N_("Skipped")},         {EntryState::Syncing, N_("Syncing...")},
    {EntryState::NotSynced, N_("Not synced")},
    // TRANSLATORS: the state of an entry the client could not sync.
    {EntryState::Failed, N_("Sync failed")},
};

}  // namespace

const char* entry_state_message_id(EntryState state)
{
    for (const Named& named : kNames)
        if (named.state == state)
            return named.text;
    return kNames[0].text;
}

const char* entry_state_text(EntryState state) { return _(entry_state_message_id(state)); }

std::optional<EntryState> entry_state_from_text(std::string_view text)
{
    for (const Named& named : kNames)
        if (text == named.text)
            return named.state;
    return std::nullopt;
}

bool entry_state_in_progress(EntryState state)
{
    return state == EntryState::Uploading || state == EntryState::Downloading || state == EntryState::Pending ||
           state == EntryState::Syncing;
}

EntryState summed_entry_state(EntryState own, bool failed_itself, const ContentNews& inside)
{
    switch (own) {
    case EntryState::Skipped:
    case EntryState::NotSynced:
    case EntryState::Syncing:
    case EntryState::Uploading:
    case EntryState::Downloading:
        return own;
    default:
        break;
    }
    // The order of these tests is the precedence: a Synced folder with one upload and two failures
    // inside shows Uploading, then Failed once no transfer is left.
    if (inside.uploading > 0)
        return EntryState::Uploading;
    if (inside.downloading > 0)
        return EntryState::Downloading;
    if (failed_itself || inside.failed > 0)
        return EntryState::Failed;
    if (inside.pending > 0)
        return EntryState::Pending;
    return own;
}

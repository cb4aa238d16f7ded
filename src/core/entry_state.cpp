#include "core/entry_state.h"

#include <glib/gi18n.h>

namespace {

struct Named {
    EntryState state;
    const char* text;
};

constexpr Named kNames[] = {
    {EntryState::Unknown, N_("Unknown")},         {EntryState::Pending, N_("Pending")},
    {EntryState::Uploading, N_("Uploading")},     {EntryState::Downloading, N_("Downloading")},
    {EntryState::Synced, N_("Synced")},           {EntryState::OnlineOnly, N_("Online-only")},
    {EntryState::Skipped, N_("Skipped")},         {EntryState::Syncing, N_("Syncing...")},
    {EntryState::NotSynced, N_("Not synced")},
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

#include "core/entry_state.h"

namespace {

struct Named {
    EntryState state;
    const char* text;
};

constexpr Named kNames[] = {
    {EntryState::Unknown, "Unknown"},       {EntryState::Pending, "Pending"},
    {EntryState::Uploading, "Uploading"},   {EntryState::Downloading, "Downloading"},
    {EntryState::Synced, "Synced"},         {EntryState::OnlineOnly, "Online-only"},
    {EntryState::Skipped, "Skipped"},       {EntryState::Syncing, "Syncing..."},
};

}  // namespace

const char* entry_state_text(EntryState state)
{
    for (const Named& named : kNames)
        if (named.state == state)
            return named.text;
    return "Unknown";
}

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

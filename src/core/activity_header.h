#pragma once

#include "core/sync_state.h"

#include <cstdint>
#include <optional>
#include <string>

// The line above the activity list: the sync's state in words and, when it
// is up to date, how long ago the last pass completed. Plain functions of
// the state and the time, so every text and every wake-up can be tested.
namespace activity_header {

// How long ago `then_unix` was, seen at `now_unix`: "just now", "1 minute
// ago", "N minutes ago", "1 hour ago", "N hours ago", and from a day on the
// date in the user's locale ("on 03/01/24"). A time ahead of now (the clock
// was set back) is "just now".
std::string relative_time(std::int64_t then_unix, std::int64_t now_unix);

// "Up to date — last synced 2 minutes ago", "Syncing 14 of 230 items",
// "Paused", "Sync stopped: the client exited with code 1", and the other
// states' summaries.
std::string header_text(const SyncState& state, std::int64_t now_unix);

// Milliseconds from `now_unix_ms` until header_text changes by the passing
// of time alone (at the next whole minute, or hour, of the relative time);
// std::nullopt when only a new state can change it.
std::optional<std::int64_t> next_change_delay_ms(const SyncState& state, std::int64_t now_unix_ms);

}  // namespace activity_header

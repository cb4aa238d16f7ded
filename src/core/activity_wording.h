#pragma once

#include "core/activity_event.h"

#include <cstdint>
#include <string>

// How the activity view shows an event: its line, its icon and its time, and
// which actions it offers. Plain functions, so every kind's wording is tested
// without a display.
namespace activity_wording {

// "Downloaded Documents/report.odt", "Sync pass completed: 12 changes",
// "Sync failed: exit code 1", "Exclusion changed: Private", or the client's
// own line for warnings, errors and (when it gave one) going offline.
std::string text(const ActivityEvent& event);

// A themed icon name for the kind (symbolic, as the desktop's lists use).
const char* icon_name(ActivityEvent::Kind kind);

// The time of day ("14:05") for an event of today as seen at `now_unix` in
// the local time zone, else the locale's date before it.
std::string time_text(std::int64_t event_unix, std::int64_t now_unix);

// The event names a place in the sync folder: "Open File Location".
bool offers_location(const ActivityEvent& event);
// The event explains a failure: "Copy Details".
bool offers_details(const ActivityEvent& event);

// The full path of the event's place, under `sync_dir`.
std::string full_path(const ActivityEvent& event, const std::string& sync_dir);

}  // namespace activity_wording

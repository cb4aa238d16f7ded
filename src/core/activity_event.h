#pragma once

#include <cstdint>
#include <string>

// One thing the client did or said, as the activity view lists it. Made by
// the reader of the client's output, kept by the activity log.
struct ActivityEvent {
    enum class Kind { Downloaded, Uploaded, DeletedLocally, DeletedOnline, PassCompleted, RunStarted, RunStopped,
                      RunFailed, Resync, SignInNeeded, ExclusionChanged, Offline, Warning, Error };
    Kind kind;
    std::int64_t unix_time = 0;
    std::string path;     // relative to the sync folder, for file events
    std::string text;     // the client's own line, for Warning/Error (and Offline)
    int count = 0;        // PassCompleted: changes in the pass; RunFailed: exit code
    // The client's lines up to this event, redacted; filled by the activity
    // log for the events that explain a failure (see ActivityLog).
    std::string details;
};

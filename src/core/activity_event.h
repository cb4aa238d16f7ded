#pragma once

#include <cstdint>
#include <string>

// One thing that happened, for the activity view. File, pass, warning, error
// and offline events come from the client's lines (ActivityReader); the run's
// start, stop, failure, resync, sign-in and exclusion events are made by
// whoever starts and judges the run.
struct ActivityEvent {
    enum class Kind { Downloaded, Uploaded, DeletedLocally, DeletedOnline, PassCompleted, RunStarted, RunStopped,
                      RunFailed, Resync, SignInNeeded, ExclusionChanged, Offline, Warning, Error,
                      // The client's refusal to delete many items online (count: how many,
                      // 0 when it did not say), and the one run the user allowed past it.
                      BigDeleteStopped, DeletionAllowed,
                      // An item a pass could not sync (path; text: the client's reason, if any).
                      UploadFailed, DownloadFailed,
                      // A resync Nimbrel started on its own after the user's exclusion change.
                      ResyncAfterExclusion,
                      // The client asked for a resync; Nimbrel asks the user first.
                      ResyncAsked };
    Kind kind;
    std::int64_t unix_time = 0;
    std::string path;     // relative to the sync folder, for file events
    std::string text;     // the client's own line, for Warning/Error (and Offline)
    int count = 0;        // PassCompleted: changes in the pass; RunFailed: exit code
    // The client's lines up to this event, redacted; filled by the activity
    // log for the events that explain a failure (see ActivityLog).
    std::string details;
};

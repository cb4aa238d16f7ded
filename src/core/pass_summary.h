#pragma once

#include "core/activity_event.h"

#include <string>
#include <vector>

// What one or more sync passes changed, counted from their events, and the
// one line a notification says about it ("12 files downloaded, 3 uploaded").
struct PassSummary {
    int downloaded = 0;
    int uploaded = 0;
    int deleted = 0;  // locally or online
    // Changes a pass reported without naming files (folders made, moves).
    int other_changes = 0;

    // Counts one event; everything but file events and completed passes is
    // ignored. A completed pass's own count adds to other_changes only for
    // what its file events did not already account for.
    void count(const ActivityEvent& event);
    void count(const std::vector<ActivityEvent>& events);
    PassSummary& operator+=(const PassSummary& other);
    bool changed_anything() const;

    // "12 files downloaded, 3 uploaded, 1 deleted"; "2 changes synced" when
    // no file was named; empty when nothing changed. Each phrase is its own
    // message with singular and plural forms, in the user's language.
    std::string text() const;

private:
    int m_files_in_pass = 0;  // file events since the last completed pass
};

#pragma once

#include "core/activity_event.h"
#include "core/client_line.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Turns one run's output, in pieces cut anywhere, into activity events: each
// file downloaded, uploaded or deleted, each completed pass with its count of
// file changes, each warning or error line, and the loss of the network (once
// until the client says it is back or does something again).
class ActivityReader {
public:
    explicit ActivityReader(std::string sync_dir = {});

    // The events of the lines `chunk` completes, stamped with `unix_time`.
    std::vector<ActivityEvent> read(std::string_view chunk, std::int64_t unix_time);
    // A new run: no line, pass count or offline state carries over.
    void reset();
    // The memory held for the output's lines, for tests that bound it.
    std::size_t held_bytes() const { return m_lines.held_bytes(); }

private:
    void apply(const ClientLine& line, std::string_view text, std::int64_t unix_time,
               std::vector<ActivityEvent>& events);

    std::string m_sync_dir;
    ClientLineStream m_lines;
    int m_changes_in_pass = 0;
    // The pass's completion was told, and nothing happened since.
    bool m_pass_told = false;
    bool m_offline = false;
};

#pragma once

#include "core/activity_event.h"
#include "core/output_tail.h"

#include <sigc++/signal.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

// The latest things the client did, in memory only: a ring of at most
// `capacity` events, the oldest dropped first. Events arrive in batches (one
// per piece of the client's output) and each batch is announced once, so a
// view can take a frame's worth at a time however fast the client prints.
//
// Beside the ring it keeps the client's last lines, so that an event that
// explains a failure carries "the lines around it" for Copy Details, already
// redacted: they are the client's own words and may hold a sign-in code.
class ActivityLog {
public:
    static constexpr std::size_t default_capacity = 1000;
    // What an error event keeps of the client's lines before it.
    static constexpr std::size_t detail_lines = 20;
    static constexpr std::size_t detail_bytes = 4096;

    explicit ActivityLog(std::size_t capacity = default_capacity);

    // The client's output as it arrives. Only its last few kilobytes are
    // kept; give a piece here before the events read from it, so its error
    // lines are part of their own details.
    void note_output(const std::string& chunk);

    // Adds one batch, oldest first. Events that explain a failure (see
    // carries_details) get the recent lines as `details` unless they bring
    // their own; either way redacted and bounded. A batch larger than the
    // ring keeps only its newest events. Emits signal_added once, unless the
    // batch is empty.
    void add(std::vector<ActivityEvent> batch);

    std::size_t size() const { return m_events.size(); }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_events.empty(); }
    // The `index`-th newest event: 0 is the newest, size() - 1 the oldest.
    const ActivityEvent& newest(std::size_t index) const;
    // Every event held, newest first.
    std::vector<ActivityEvent> newest_first() const;
    void clear();

    // The batch as it was kept (oldest first, details filled in).
    sigc::signal<void, const std::vector<ActivityEvent>&> signal_added;

    // Errors, failed runs and sign-in requests: the events a person asks
    // "why?" about.
    static bool carries_details(ActivityEvent::Kind kind);

private:
    std::string details_for(const ActivityEvent& event) const;

    std::size_t m_capacity;
    std::deque<ActivityEvent> m_events;  // oldest at the front
    OutputTail m_recent_output;
};

#pragma once

#include <optional>
#include <string>

#include "core/entry_state.h"
#include "core/live_output_reader.h"

// What the client's live output last did to one entry of the list, counted in
// status loads (StatusCache::loads_begun): a report answers what the client
// knew when it was asked, and the live output may know more since. The main
// window keeps one mark per entry and asks it both what a piece of output
// and what a report make of the entry.
class LiveMark {
public:
    // Takes what `outcome` (a piece read while load `load` was under way)
    // says of the entry `name` that showed `shown`: the state to show now, or
    // nothing when the piece leaves it alone. A completed pass that leaves an
    // entry alone because it showed "Skipped" is noted too: should the report
    // of that load say the entry is included after all, the pass covered it.
    std::optional<EntryState> take_piece(const LiveOutputReader::Outcome& outcome, const std::string& name,
                                         EntryState shown, unsigned load);
    // The live output gave the entry a state during load `load`.
    void note_change(unsigned load) { m_changed_in = load; }
    // A completed pass during load `load` left the entry alone as skipped.
    void note_passed_over(unsigned load) { m_passed_over_in = load; }

    // The state to show once load `asked` reports `reported`, or nothing when
    // the entry keeps what it shows: the live output changed it since the
    // report was asked. A report that the client leaves the entry out
    // ("Skipped", "Not synced") always counts: the live output never speaks
    // of such entries.
    std::optional<EntryState> take_report(EntryState reported, unsigned asked) const;

    bool changed_since(unsigned asked) const { return m_changed_in >= asked && m_changed_in != 0; }
    bool passed_over_since(unsigned asked) const { return m_passed_over_in >= asked && m_passed_over_in != 0; }

private:
    // 0: never; loads are numbered from 1.
    unsigned m_changed_in = 0;
    unsigned m_passed_over_in = 0;
};

/*
 * Weighs live output against status reports for one entry by comparing load numbers, so that a
 * report asked before a change does not undo it.
 */
#include "core/live_mark.h"

namespace {

bool left_out(EntryState state) { return state == EntryState::Skipped || state == EntryState::NotSynced; }

}  // namespace

std::optional<EntryState> LiveMark::take_piece(const LiveOutputReader::Outcome& outcome, const std::string& name,
                                               EntryState shown, unsigned load)
{
    std::optional<EntryState> next = outcome.state_for_row(name, shown);
    if (next)
        note_change(load);
    else if (outcome.pass_completed && shown == EntryState::Skipped)
        note_passed_over(load);
    return next;
}

std::optional<EntryState> LiveMark::take_report(EntryState reported, unsigned asked) const
{
    if (left_out(reported))
        return reported;
    if (changed_since(asked))
        return std::nullopt;
    // Reached when the report includes an entry shown as skipped while a pass completed: that pass
    // covered it.
    if (passed_over_since(asked))
        return EntryState::Synced;
    return reported;
}

#include "ui/nimbrel.h"

#include "core/status_report.h"
#include "core/sync_model.h"
#include "ui/file_row.h"

#include <cstring>

void Nimbrel::apply_activity(const LiveOutputReader::Outcome& outcome)
{
    // A fast client sends many lines per piece; only the last text of the
    // status line and each row's last state ever reach the screen.
    if (outcome.status_line)
        show_status_line(*outcome.status_line);
    apply_row_states(outcome);
}

// A label given its own text again still asks for a new layout of the
// window, and a fast client repeats a text from piece to piece.
void Nimbrel::show_status_line(const std::string& text)
{
    if (std::strcmp(gtk_label_get_text(m_status_label.gobj()), text.c_str()) != 0)
        m_status_label.set_text(text);
}

void Nimbrel::apply_row_states(const LiveOutputReader::Outcome& outcome)
{
    if (!outcome.pass_completed && outcome.row_states.empty())
        return;
    if (outcome.pass_completed) {
        apply_completed_pass(outcome);
        return;
    }
    for (const auto& [name, state] : outcome.row_states) {
        // While the folder is still read, any name may turn out to be listed.
        if (m_folder_reader.reading())
            m_rows_by_name[name];
        const auto named = m_rows_by_name.find(name);
        if (named == m_rows_by_name.end())
            continue;
        named->second.live_at_report = m_model.statuses().loads_begun();
        if (named->second.rows.empty())
            named->second.live_state = state;
        for (FileRow* row : named->second.rows)
            if (!row_shows(row, state))
                update_row_status(row, state);
    }
}

// Every row ends the piece on the state the piece names for it, or "Synced"
// unless it showed "Skipped" before; the named rows are marked first so that
// the walk over the whole list asks each row one question.
void Nimbrel::apply_completed_pass(const LiveOutputReader::Outcome& outcome)
{
    const unsigned mark = ++m_completions_applied;
    if (m_folder_reader.reading())
        m_completed_while_reading = m_model.statuses().loads_begun();
    for (const auto& [name, state] : outcome.row_states) {
        const auto named = m_rows_by_name.find(name);
        if (named == m_rows_by_name.end())
            continue;
        named->second.marked_in = mark;
        named->second.state = state;
    }
    for (const std::string& name : outcome.named_before_completion) {
        const auto named = m_rows_by_name.find(name);
        if (named == m_rows_by_name.end() || named->second.marked_in == mark)
            continue;
        named->second.marked_in = mark;
        named->second.state = EntryState::Synced;
    }
    for (auto& [name, named] : m_rows_by_name) {
        named.live_at_report = m_model.statuses().loads_begun();
        if (named.rows.empty()) {
            const bool skipped = starting_state(name, named) == EntryState::Skipped;
            if (named.marked_in == mark)
                named.live_state = named.state;
            else if (!skipped)
                named.live_state = EntryState::Synced;
        }
        for (FileRow* row : named.rows) {
            EntryState state = EntryState::Synced;
            if (named.marked_in == mark)
                state = named.state;
            else if (row_status(row) == EntryState::Skipped)
                continue;
            if (!row_shows(row, state))
                update_row_status(row, state);
        }
    }
}

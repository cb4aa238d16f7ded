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
        named->second.mark.note_change(m_model.statuses().loads_begun());
        if (named->second.rows.empty())
            named->second.live_state = state;
        for (FileRow* row : named->second.rows)
            if (!row_shows(row, state))
                update_row_status(row, state);
    }
}

// Every row ends the piece on the state the piece gives it (LiveMark and the
// reader's state_for_row hold the rule), and only a row the piece changes
// counts as changed live: a later report still speaks for the rows it left
// alone.
void Nimbrel::apply_completed_pass(const LiveOutputReader::Outcome& outcome)
{
    const unsigned load = m_model.statuses().loads_begun();
    if (m_folder_reader.reading())
        m_completed_while_reading = load;
    for (auto& [name, named] : m_rows_by_name) {
        if (named.rows.empty()) {
            if (auto next = named.mark.take_piece(outcome, name, starting_state(name, named), load))
                named.live_state = *next;
            continue;
        }
        for (FileRow* row : named.rows) {
            const auto next = named.mark.take_piece(outcome, name, row_status(row), load);
            if (next && !row_shows(row, *next))
                update_row_status(row, *next);
        }
    }
}

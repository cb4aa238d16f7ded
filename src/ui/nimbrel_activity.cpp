#include "ui/nimbrel.h"

#include "core/status_report.h"
#include "core/sync_model.h"
#include "ui/file_row.h"

#include <cstring>

void Nimbrel::notify_sync_activity(const std::string& chunk) { m_model.supervisor().read_output_for(chunk); }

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
    index_file_rows();
    if (outcome.pass_completed) {
        apply_completed_pass(outcome);
        return;
    }
    for (const auto& [name, state] : outcome.row_states) {
        const auto named = m_rows_by_name.find(name);
        if (named == m_rows_by_name.end())
            continue;
        named->second.live_at_report = m_model.statuses().loads_begun();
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

// The list is filled once, while the window is built, and never changes
// afterwards. Its rows are indexed as they are made; a list that could not be
// read to its end is indexed here, when the client first names an entry.
void Nimbrel::index_file_rows()
{
    if (m_rows_indexed)
        return;
    m_rows_indexed = true;
    m_rows_by_name.clear();
    for (Gtk::Widget* child : m_list_box.get_children())
        if (auto* row = dynamic_cast<FileRow*>(child))
            m_rows_by_name[status_report::last_component(row->get_full_path())].rows.push_back(row);
}

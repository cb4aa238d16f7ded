#include "ui/nimbrel.h"

#include "core/sync_activity.h"
#include "ui/file_row.h"

namespace {

// The last component of a row's full path: the top-level name the client's
// lines are matched against.
std::string last_component(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

void Nimbrel::notify_sync_activity(const std::string& chunk)
{
    const sync_activity::Outcome outcome =
        sync_activity::read_output(m_output_buffer, chunk, m_sync_dir, m_active_transfers);
    // A fast client sends many lines per piece; only the last text of the
    // status line and each row's last state ever reach the screen.
    if (outcome.status_line)
        m_status_label.set_text(*outcome.status_line);
    apply_row_states(outcome);
}

void Nimbrel::apply_row_states(const sync_activity::Outcome& outcome)
{
    if (!outcome.pass_completed && outcome.row_states.empty())
        return;
    index_file_rows();
    auto apply = [&outcome](const std::string& name, FileRow* row) {
        const auto state = outcome.state_for_row(name, row->status_bytes());
        if (state && !row->shows_status(*state))
            row->set_status(*state);
    };
    if (outcome.pass_completed) {
        for (const auto& [name, rows] : m_rows_by_name)
            for (FileRow* row : rows)
                apply(name, row);
        return;
    }
    for (const auto& entry : outcome.row_states) {
        const auto named = m_rows_by_name.find(entry.first);
        if (named == m_rows_by_name.end())
            continue;
        for (FileRow* row : named->second)
            apply(entry.first, row);
    }
}

// The list is filled once, while the window is built, and never changes
// afterwards, so its rows are indexed once, when the client first names one.
void Nimbrel::index_file_rows()
{
    if (m_rows_indexed)
        return;
    m_rows_indexed = true;
    for (Gtk::Widget* child : m_list_box.get_children())
        if (auto* row = dynamic_cast<FileRow*>(child))
            m_rows_by_name[last_component(row->get_full_path())].push_back(row);
}

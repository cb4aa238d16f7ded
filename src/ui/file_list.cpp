#include "ui/file_list.h"

#include "ui/file_row.h"

#include <algorithm>

namespace {

// Rows per list box: at this length adding a row to a shown list box costs
// about as much as making it, and the column holds only a few dozen boxes.
constexpr std::size_t kRowsPerChunk = 400;

gboolean on_chunk_keynav_failed(GtkWidget* chunk, GtkDirectionType direction, gpointer list)
{
    return static_cast<FileList*>(list)->move_cursor_on(chunk, static_cast<Gtk::DirectionType>(direction));
}

}  // namespace

FileList::FileList() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0)
{
    // An empty folder still has its (empty) list box.
    new_chunk();
}

Gtk::ListBox& FileList::new_chunk()
{
    auto* chunk = Gtk::make_managed<Gtk::ListBox>();
    chunk->set_selection_mode(Gtk::SELECTION_NONE);
    if (m_adjustment)
        chunk->set_adjustment(m_adjustment);
    // gtkmm does not wrap the signal.
    g_signal_connect(chunk->gobj(), "keynav-failed", G_CALLBACK(on_chunk_keynav_failed), this);
    chunk->show();
    pack_start(*chunk, Gtk::PACK_SHRINK);
    m_chunks.push_back(chunk);
    return *chunk;
}

void FileList::append(FileRow& row)
{
    Gtk::ListBox* chunk = m_chunks.back();
    if (m_rows.size() >= kRowsPerChunk * m_chunks.size())
        chunk = &new_chunk();
    const int position = static_cast<int>(m_rows.size());
    // Set before the row is styled for the first time, so no row is styled twice.
    row.get_style_context()->add_class(position % 2 == 0 ? "even" : "odd");
    chunk->append(row);
    m_positions.emplace(&row, position);
    m_rows.push_back(&row);
}

int FileList::position_of(const FileRow& row) const
{
    const auto found = m_positions.find(&row);
    return found == m_positions.end() ? -1 : found->second;
}

void FileList::set_adjustment(const Glib::RefPtr<Gtk::Adjustment>& adjustment)
{
    m_adjustment = adjustment;
    for (Gtk::ListBox* chunk : m_chunks)
        chunk->set_adjustment(adjustment);
}

// The cursor ran off one list box's end: it goes on in the next one.
bool FileList::move_cursor_on(GtkWidget* from, Gtk::DirectionType direction)
{
    const auto found = std::find_if(m_chunks.begin(), m_chunks.end(),
                                    [from](Gtk::ListBox* chunk) { return chunk->Gtk::Widget::gobj() == from; });
    if (found == m_chunks.end())
        return false;
    const std::size_t chunk = static_cast<std::size_t>(found - m_chunks.begin());
    std::size_t next = chunk;
    if (direction == Gtk::DIR_DOWN && chunk + 1 < m_chunks.size())
        next = chunk + 1;
    else if (direction == Gtk::DIR_UP && chunk > 0)
        next = chunk - 1;
    if (next == chunk)
        return false;
    const std::vector<Gtk::Widget*> rows = m_chunks[next]->get_children();
    if (rows.empty())
        return false;
    (direction == Gtk::DIR_DOWN ? rows.front() : rows.back())->grab_focus();
    return true;
}

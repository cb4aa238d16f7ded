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
    m_scrolled.disconnect();
    m_adjustment = adjustment;
    for (Gtk::ListBox* chunk : m_chunks)
        chunk->set_adjustment(adjustment);
    if (adjustment)
        m_scrolled = adjustment->signal_value_changed().connect(sigc::mem_fun(*this, &FileList::show_chunks_in_view));
}

void FileList::on_size_allocate(Gtk::Allocation& allocation)
{
    Gtk::Box::on_size_allocate(allocation);
    show_chunks_in_view();
}

// A list box off screen keeps its place and its size, but is not drawn. The
// neighbours of those in view stay on screen, so that the cursor keys and a
// scroll of a page always land on rows that are there.
void FileList::show_chunks_in_view()
{
    if (!m_adjustment || m_chunks.size() < 2)
        return;
    const double top = m_adjustment->get_value();
    const double bottom = top + m_adjustment->get_page_size();
    std::size_t first = m_chunks.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        const Gtk::Allocation area = m_chunks[i]->get_allocation();
        if (area.get_y() + area.get_height() >= top && area.get_y() <= bottom) {
            first = std::min(first, i);
            last = std::max(last, i);
        }
    }
    if (first > last)
        first = last = 0;
    for (std::size_t i = 0; i < m_chunks.size(); ++i)
        m_chunks[i]->set_child_visible(i + 1 >= first && i <= last + 1);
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

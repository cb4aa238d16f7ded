#include "ui/nimbrel.h"


#include <cstring>

void Nimbrel::apply_activity(const LiveOutputReader::Outcome& outcome)
{
    // A fast client sends many lines per piece; only the last text of the
    // status line and each row's last state ever reach the screen.
    // The rows follow the folder's entries, which take the same piece.
    if (outcome.status_line)
        show_status_line(*outcome.status_line);
}

// A label given its own text again still asks for a new layout of the
// window, and a fast client repeats a text from piece to piece.
void Nimbrel::show_status_line(const std::string& text)
{
    if (std::strcmp(gtk_label_get_text(m_status_label.gobj()), text.c_str()) != 0)
        m_status_label.set_text(text);
}

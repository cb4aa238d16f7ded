/*
 * Lays out one label in a centred window; later calls replace only that label's text.
 */
#include "ui/startup_window.h"

#include <glib/gi18n.h>

StartupWindow::StartupWindow() : m_loading_label(_("Checking OneDrive status...")), m_vbox(Gtk::ORIENTATION_VERTICAL, 10)
{
    set_title("Nimbrel");
    set_default_size(300, 100);
    set_border_width(10);
    set_position(Gtk::WIN_POS_CENTER);
    m_vbox.pack_start(m_loading_label, Gtk::PACK_SHRINK);
    add(m_vbox);
    // Marks the box and label visible; the window itself stays hidden until its owner shows it.
    show_all_children();
}

StartupWindow::~StartupWindow() = default;

void StartupWindow::set_loading_text(const std::string& text) { m_loading_label.set_text(text); }

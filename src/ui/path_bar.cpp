/*
 * Turns a relative path into a row of linked buttons and emits the folder a clicked button stands
 * for. A click does not change the bar by itself: it follows once show_folder() is called with the
 * new folder, which builds the parts anew through add_part().
 */
#include "ui/path_bar.h"

#include <glib/gi18n.h>
#include <glibmm/convert.h>
#include <glibmm/markup.h>
#include <gtkmm/label.h>

PathBar::PathBar(const Glib::ustring& top_name) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), m_top_name(top_name)
{
    // The parts join into one bar, as a file chooser's do.
    get_style_context()->add_class("linked");
    show_folder("");
}

void PathBar::show_folder(const std::string& relative_dir)
{
    // The buttons are managed, so taking them out of the bar also frees them.
    for (Gtk::Widget* part : get_children())
        remove(*part);
    add_part(m_top_name, "", relative_dir.empty());
    std::string::size_type start = 0;
    // For "a/b" the first pass adds "a" for "a", the second "b" for "a/b" as the current part;
    // start is then 4, past the size of 3. An empty path adds nothing here.
    while (start < relative_dir.size()) {
        std::string::size_type end = relative_dir.find('/', start);
        if (end == std::string::npos)
            end = relative_dir.size();
        add_part(Glib::filename_display_name(relative_dir.substr(start, end - start)), relative_dir.substr(0, end),
                 end == relative_dir.size());
        start = end + 1;
    }
}

// The folder shown is in bold; each part opens its folder, the one shown
// too (which closes a search).
void PathBar::add_part(const Glib::ustring& label, const std::string& relative_dir, bool current)
{
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* text = Gtk::make_managed<Gtk::Label>();
    if (current)
        text->set_markup("<b>" + Glib::Markup::escape_text(label) + "</b>");
    else
        text->set_text(label);
    text->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    text->set_max_width_chars(24);
    button->add(*text);
    button->set_tooltip_text(relative_dir.empty() ? m_top_name : Glib::filename_display_name(relative_dir));
    button->signal_clicked().connect([this, relative_dir] { m_chosen.emit(relative_dir); });
    button->show_all();
    pack_start(*button, Gtk::PACK_SHRINK);
}

#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <string>

// Where in the sync folder the list is: a button for the sync folder itself
// and one for each folder down to the one shown, each opening its folder.
class PathBar : public Gtk::Box {
public:
    // `top_name` names the sync folder's own button.
    explicit PathBar(const Glib::ustring& top_name);

    // Shows the parts of `relative_dir` (relative to the sync folder, "" for
    // its top).
    void show_folder(const std::string& relative_dir);

    // A part was clicked: the folder it stands for, relative to the sync folder.
    sigc::signal<void(const std::string&)>& signal_chosen() { return m_chosen; }

private:
    void add_part(const Glib::ustring& label, const std::string& relative_dir, bool current);

    Glib::ustring m_top_name;
    sigc::signal<void(const std::string&)> m_chosen;
};

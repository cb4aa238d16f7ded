#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/icontheme.h>

#include <map>
#include <string>

// The icons of the list's entries by content type: a folder of thousands of
// entries has a handful of distinct types, and each is looked up and loaded
// once while the list is made.
class EntryIcons {
public:
    EntryIcons();

    // The theme's icon for `content_type`, or its generic folder or file
    // icon. Throws Glib::Error when the theme has not even those.
    Glib::RefPtr<Gdk::Pixbuf> icon_for(const std::string& content_type, bool is_folder);
    // The in-progress icon a transfer shows instead of the entry's own,
    // loaded once and shared until the theme changes; null when the theme
    // has none.
    static Glib::RefPtr<Gdk::Pixbuf> in_progress();

private:
    Glib::RefPtr<Gdk::Pixbuf> own_icon(const std::string& content_type);

    Glib::RefPtr<Gtk::IconTheme> m_theme;
    std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> m_by_type;
};

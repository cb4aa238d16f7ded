#include "ui/entry_icons.h"

#include <giomm/contenttype.h>

namespace {

constexpr int kIconSize = 22;
constexpr char kInProgressIcon[] = "emblem-synchronizing-symbolic";

}  // namespace

EntryIcons::EntryIcons() : m_theme(Gtk::IconTheme::get_default()) {}

Glib::RefPtr<Gdk::Pixbuf> EntryIcons::icon_for(const std::string& content_type, bool is_folder)
{
    // The leading slash keeps these two keys apart from real types such as "text/plain".
    const std::string key = content_type.empty() ? (is_folder ? "/folder" : "/file") : content_type;
    auto known = m_by_type.find(key);
    if (known != m_by_type.end())
        return known->second;
    Glib::RefPtr<Gdk::Pixbuf> icon = own_icon(content_type);
    if (!icon)
        icon = m_theme->load_icon(is_folder ? "folder" : "text-x-generic", kIconSize, Gtk::ICON_LOOKUP_USE_BUILTIN);
    // A generic icon is stored under the type's key too, so a failed lookup is not repeated; a
    // throw above stores nothing.
    m_by_type.emplace(key, icon);
    return icon;
}

// Null sends the caller to the generic icon, whether the type is empty, has no themed icon or
// fails to load.
Glib::RefPtr<Gdk::Pixbuf> EntryIcons::own_icon(const std::string& content_type)
{
    if (content_type.empty())
        return {};
    try {
        Glib::RefPtr<Gio::Icon> gicon = Gio::content_type_get_icon(content_type);
        Gtk::IconInfo icon_info =
            gicon ? m_theme->lookup_icon(gicon, kIconSize, Gtk::ICON_LOOKUP_USE_BUILTIN) : Gtk::IconInfo();
        return icon_info ? icon_info.load_icon() : Glib::RefPtr<Gdk::Pixbuf>();
    } catch (const Glib::Error&) {
        // The theme cannot draw this type's icon; the generic one will do.
        return {};
    }
}

// A live client turns hundreds of rows to a transfer state in one piece of
// output, and loading the icon renders its SVG each time.
Glib::RefPtr<Gdk::Pixbuf> EntryIcons::in_progress()
{
    static Glib::RefPtr<Gdk::Pixbuf> loaded;
    static bool tried = false;
    static bool watching_theme = false;
    if (!watching_theme) {
        watching_theme = true;
        Gtk::IconTheme::get_default()->signal_changed().connect([] {
            loaded.reset();
            tried = false;
        });
    }
    if (!tried) {
        tried = true;
        try {
            loaded = Gtk::IconTheme::get_default()->load_icon(kInProgressIcon, kIconSize, Gtk::ICON_LOOKUP_USE_BUILTIN);
        } catch (const Glib::Error&) {
            loaded.reset();
        }
    }
    return loaded;
}

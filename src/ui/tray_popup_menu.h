#pragma once

#include <gtkmm/menu.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include <memory>

// The tray's menu as a popup of Nimbrel's own, for hosts that ask the item
// to show its menu (a StatusNotifierItem's ContextMenu, as swaybar sends on
// a right click) instead of drawing the exported one. It opens at the point
// the host gives, in screen coordinates. On X11 a menu can pop up anywhere
// on the root window. On Wayland a popup needs a parent surface, and a
// program in the tray has no window: a one-pixel layer-shell surface at that
// point is its parent while it is open.
class TrayPopupMenu {
public:
    TrayPopupMenu() = default;
    ~TrayPopupMenu();
    TrayPopupMenu(const TrayPopupMenu&) = delete;
    TrayPopupMenu& operator=(const TrayPopupMenu&) = delete;

    // Shows `menu` at (x, y), in place of any menu still open. False when
    // the display offers no way to place it: a Wayland compositor without
    // layer surfaces.
    bool popup(std::unique_ptr<Gtk::Menu> menu, int x, int y);

    // The open menu, or null (for tests and screenshots).
    Gtk::Menu* menu() const { return m_menu && m_menu->get_visible() ? m_menu.get() : nullptr; }

private:
    void popup_on_wayland(int x, int y);
    void popup_at(const Glib::RefPtr<Gdk::Window>& window, const Gdk::Rectangle& rect);
    void close();

    std::unique_ptr<Gtk::Menu> m_menu;
    // The popup's parent on Wayland.
    std::unique_ptr<Gtk::Window> m_anchor;
    sigc::connection m_anchor_mapped;
    sigc::connection m_closed;
    sigc::connection m_drop;
};

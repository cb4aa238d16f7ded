#include "ui/tray_popup_menu.h"

#include <gdk/gdkwayland.h>
#include <gdkmm/monitor.h>
#include <glibmm/main.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>

namespace {

// A stand-in for the press that opened the menu: the host had the real one.
// GTK takes the seat and the time for its grab from it.
GdkEvent* trigger_event(const Glib::RefPtr<Gdk::Window>& window)
{
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(window->gobj()));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = GDK_BUTTON_SECONDARY;
    GdkSeat* seat = gdk_display_get_default_seat(window->get_display()->gobj());
    if (seat && gdk_seat_get_pointer(seat))
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    return event;
}

}  // namespace

TrayPopupMenu::~TrayPopupMenu()
{
    m_anchor_mapped.disconnect();
    m_closed.disconnect();
    m_drop.disconnect();
}

bool TrayPopupMenu::popup(std::unique_ptr<Gtk::Menu> menu, int x, int y)
{
    close();
    m_drop.disconnect();
    m_anchor.reset();
    m_menu.reset();
    GdkDisplay* display = gdk_display_get_default();
    const bool wayland = GDK_IS_WAYLAND_DISPLAY(display);
    if (wayland && !gtk_layer_is_supported())
        return false;
    m_menu = std::move(menu);
    // The menu hides before the chosen entry runs: what it needs stays
    // until the main loop is back.
    m_closed = m_menu->signal_deactivate().connect([this] {
        m_drop = Glib::signal_idle().connect([this] {
            m_anchor.reset();
            m_menu.reset();
            return false;
        });
    });
    if (wayland) {
        popup_on_wayland(x, y);
        return true;
    }
    Glib::RefPtr<Gdk::Window> root = Gdk::Screen::get_default()->get_root_window();
    popup_at(root, Gdk::Rectangle(x, y, 1, 1));
    return true;
}

void TrayPopupMenu::popup_on_wayland(int x, int y)
{
    m_anchor = std::make_unique<Gtk::Window>();
    GtkWindow* anchor = m_anchor->gobj();
    gtk_layer_init_for_window(anchor);
    gtk_layer_set_namespace(anchor, "nimbrel-menu");
    gtk_layer_set_layer(anchor, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_keyboard_mode(anchor, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
    // The point is in the layout of all outputs; a layer surface is placed
    // within one.
    Glib::RefPtr<Gdk::Display> display = Gdk::Display::get_default();
    Glib::RefPtr<Gdk::Monitor> monitor = display->get_monitor_at_point(x, y);
    Gdk::Rectangle area;
    if (monitor) {
        gtk_layer_set_monitor(anchor, monitor->gobj());
        monitor->get_geometry(area);
    }
    gtk_layer_set_anchor(anchor, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_anchor(anchor, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_margin(anchor, GTK_LAYER_SHELL_EDGE_LEFT, std::max(0, x - area.get_x()));
    gtk_layer_set_margin(anchor, GTK_LAYER_SHELL_EDGE_TOP, std::max(0, y - area.get_y()));
    // One transparent pixel, drawn by nobody.
    if (auto visual = m_anchor->get_screen()->get_rgba_visual())
        gtk_widget_set_visual(GTK_WIDGET(anchor), visual->gobj());
    m_anchor->set_app_paintable(true);
    m_anchor->set_default_size(1, 1);
    // The popup goes out once the compositor has placed its parent.
    m_anchor_mapped = m_anchor->signal_map_event().connect([this](GdkEventAny*) {
        m_anchor_mapped.disconnect();
        popup_at(m_anchor->get_window(), Gdk::Rectangle(0, 0, 1, 1));
        return false;
    });
    m_anchor->show();
}

void TrayPopupMenu::popup_at(const Glib::RefPtr<Gdk::Window>& window, const Gdk::Rectangle& rect)
{
    GdkEvent* trigger = trigger_event(window);
    m_menu->popup_at_rect(window, rect, Gdk::GRAVITY_NORTH_WEST, Gdk::GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

void TrayPopupMenu::close()
{
    m_anchor_mapped.disconnect();
    m_closed.disconnect();
    if (m_menu)
        m_menu->popdown();
}

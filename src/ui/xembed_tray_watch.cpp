/*
 * Asks the X server for the tray selection's owner on each query, and learns of later trays
 * through a filter on the root window. The constructor looks up both atoms before it adds the
 * filter, which compares client messages with them. Without an X11 display no filter is added and
 * the query answers false.
 */
#include "ui/xembed_tray_watch.h"

#include <gdk/gdkx.h>

#include <string>

namespace {

GdkDisplay* x11_display()
{
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// The selection a tray manager owns, by the system tray protocol.
Atom tray_selection(GdkDisplay* display)
{
    const int screen = XDefaultScreen(gdk_x11_display_get_xdisplay(display));
    // Screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    return gdk_x11_get_xatom_by_name_for_display(display, name.c_str());
}

}  // namespace

bool XEmbedTrayWatch::tray_present()
{
    GdkDisplay* display = x11_display();
    return display && XGetSelectionOwner(gdk_x11_display_get_xdisplay(display), tray_selection(display)) != None;
}

XEmbedTrayWatch::XEmbedTrayWatch()
{
    GdkDisplay* display = x11_display();
    if (!display)
        return;
    GdkWindow* root = gdk_get_default_root_window();
    m_manager_atom = gdk_x11_get_xatom_by_name_for_display(display, "MANAGER");
    m_selection_atom = tray_selection(display);
    // The tray sends its announcement to the root window for clients that
    // listen for its structure events.
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
    // GDK keeps the bare pointer, so the filter must come off before this object dies.
    gdk_window_add_filter(root, &XEmbedTrayWatch::on_event, this);
    m_root = root;
}

XEmbedTrayWatch::~XEmbedTrayWatch()
{
    // GDK finds the filter by function and data together, so both must match those added.
    if (m_root)
        gdk_window_remove_filter(m_root, &XEmbedTrayWatch::on_event, this);
}

GdkFilterReturn XEmbedTrayWatch::on_event(GdkXEvent* xevent, GdkEvent*, gpointer self)
{
    auto* watch = static_cast<XEmbedTrayWatch*>(self);
    const auto* event = reinterpret_cast<const XEvent*>(xevent);
    // Other selections' managers send MANAGER too; data.l[1] names the selection taken.
    if (event->type == ClientMessage && event->xclient.message_type == watch->m_manager_atom &&
        static_cast<unsigned long>(event->xclient.data.l[1]) == watch->m_selection_atom)
        watch->m_tray_appeared.emit();
    // The event still goes on to GDK and other filters.
    return GDK_FILTER_CONTINUE;
}

#pragma once

// Finding widgets in a live widget tree and feeding it input the way a person
// would: synthesized key and crossing events, and the real pointer through
// xdotool on the test's own Xvfb display.
#include <gdk/gdk.h>
#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace gui_helpers {

inline void collect(Gtk::Widget& widget, std::vector<Gtk::Widget*>& out)
{
    out.push_back(&widget);
    if (auto* item = dynamic_cast<Gtk::MenuItem*>(&widget); item && item->get_submenu())
        collect(*item->get_submenu(), out);
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
        for (Gtk::Widget* child : container->get_children())
            collect(*child, out);
}

template <typename T>
std::vector<T*> find_all(Gtk::Widget& root, const std::function<bool(T&)>& accept = {})
{
    std::vector<Gtk::Widget*> widgets;
    collect(root, widgets);
    std::vector<T*> found;
    for (Gtk::Widget* widget : widgets)
        if (auto* typed = dynamic_cast<T*>(widget); typed && (!accept || accept(*typed)))
            found.push_back(typed);
    return found;
}

template <typename T>
T* find_first(Gtk::Widget& root, const std::function<bool(T&)>& accept = {})
{
    auto found = find_all<T>(root, accept);
    return found.empty() ? nullptr : found.front();
}

inline Gtk::Label* find_label(Gtk::Widget& root, const std::string& text)
{
    return find_first<Gtk::Label>(root, [&text](Gtk::Label& label) { return label.get_text() == text; });
}

// A key press as the keyboard would deliver it: GTK matches accelerators by
// hardware keycode as well as by keyval.
inline void press_key(Gtk::Window& window, guint keyval, GdkModifierType state = GdkModifierType(0))
{
    GdkDisplay* display = gdk_window_get_display(window.get_window()->gobj());
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// The pointer crossing into or out of `widget`'s own window.
inline void cross(Gtk::Widget& widget, GdkEventType type, GdkNotifyType detail)
{
    GdkEvent* event = gdk_event_new(type);
    event->crossing.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    event->crossing.send_event = TRUE;
    event->crossing.time = GDK_CURRENT_TIME;
    event->crossing.mode = GDK_CROSSING_NORMAL;
    event->crossing.detail = detail;
    GdkDisplay* display = gdk_window_get_display(widget.get_window()->gobj());
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    widget.event(event);
    gdk_event_free(event);
}

// Root-window coordinates of the middle of `widget`.
inline void centre_on_screen(Gtk::Widget& widget, int& x, int& y)
{
    auto* toplevel = widget.get_toplevel();
    int wx = 0, wy = 0, ox = 0, oy = 0;
    widget.translate_coordinates(*toplevel, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, wx,
                                 wy);
    toplevel->get_window()->get_origin(ox, oy);
    x = ox + wx;
    y = oy + wy;
}

// Runs xdotool with `arguments` on the test's display; true when it succeeded.
inline bool xdotool(const std::string& arguments)
{
    const std::string command = "xdotool " + arguments;
    return std::system(command.c_str()) == 0;
}

inline bool move_pointer_to(Gtk::Widget& widget)
{
    int x = 0, y = 0;
    centre_on_screen(widget, x, y);
    return xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
}

inline bool click(Gtk::Widget& widget)
{
    int x = 0, y = 0;
    centre_on_screen(widget, x, y);
    // No --sync here: it waits for a motion, and the pointer may already be there.
    return xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

}  // namespace gui_helpers

#pragma once

#include <gdk/gdk.h>
#include <sigc++/signal.h>

// Whether an XEmbed tray (the system tray of X11 panels) is there, and when
// one comes: a panel started after Nimbrel (at login, say) takes the
// display's system tray selection and announces itself to every client, so
// the icon can be tried then rather than only at start. Only X11 has such
// trays; GTK's status icon elsewhere (Wayland) fails noisily and never
// shows. Costs nothing while no tray comes: it listens for that one
// announcement, no timer.
class XEmbedTrayWatch {
public:
    // The display is an X11 one and some program owns its screen's system
    // tray selection now.
    static bool tray_present();

    XEmbedTrayWatch();
    ~XEmbedTrayWatch();
    XEmbedTrayWatch(const XEmbedTrayWatch&) = delete;
    XEmbedTrayWatch& operator=(const XEmbedTrayWatch&) = delete;

    sigc::signal<void()>& signal_tray_appeared() { return m_tray_appeared; }

private:
    static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);

    GdkWindow* m_root = nullptr;  // filtered when the display is X11
    unsigned long m_manager_atom = 0;
    unsigned long m_selection_atom = 0;
    sigc::signal<void()> m_tray_appeared;
};

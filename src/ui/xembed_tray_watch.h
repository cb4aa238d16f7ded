#pragma once

#include <gdk/gdk.h>
#include <sigc++/signal.h>

// Tells when an X11 tray takes the display's system tray selection: a panel
// started after Nimbrel (at login, say) announces itself so to every client,
// and the XEmbed icon can be tried then rather than only at start. Nothing
// on a display that is not X11. Costs nothing while no tray comes: it
// listens for that one announcement, no timer.
class XEmbedTrayWatch {
public:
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

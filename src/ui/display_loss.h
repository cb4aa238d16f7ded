#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>

// The display going away under the program (the X server ended with the
// session, a display forwarded over ssh dropped): announced on the main loop
// so that the program can quit as its own Quit does, its client stopped
// gracefully. GDK says so with the display's "closed" signal where it can;
// on X11, GTK 3 ends the program from Xlib's I/O error handler at once
// (_exit, nothing runs after it), so the handler is replaced by one that
// lets the program go on to its quit. On Wayland GTK 3 still ends at once:
// the client's parent-death signal stops it then.
class DisplayLoss {
public:
    DisplayLoss();
    ~DisplayLoss();
    DisplayLoss(const DisplayLoss&) = delete;
    DisplayLoss& operator=(const DisplayLoss&) = delete;

    // Once.
    sigc::signal<void()>& signal_lost() { return m_lost; }

    // Called from the X11 handlers.
    void announce();

private:
    sigc::connection m_closed;
    sigc::connection m_idle;
    bool m_announced = false;
    sigc::signal<void()> m_lost;
};

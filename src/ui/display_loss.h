#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <functional>

// The display going away under the program (the X server ended with the
// session, a display forwarded over ssh dropped). GDK says so with the
// display's "closed" signal where it can: announced on the main loop, so
// that the program quits as its own Quit does. On X11, GTK 3 ends the
// program from Xlib's I/O error handler at once (_exit, nothing runs after
// it), and neither Xlib nor GDK can go on safely after it: the handler is
// replaced by one that runs `end_at_once` (the Quit's steps that still
// matter, waited for there) before the program ends. On Wayland GTK 3 still
// ends at once: the client's parent-death signal stops it then.
class DisplayLoss {
public:
    explicit DisplayLoss(std::function<void()> end_at_once);
    ~DisplayLoss();
    DisplayLoss(const DisplayLoss&) = delete;
    DisplayLoss& operator=(const DisplayLoss&) = delete;

    // Once.
    sigc::signal<void()>& signal_lost() { return m_lost; }

    // Called from the X11 handlers.
    void announce();
    void end_at_once();

private:
    sigc::connection m_closed;
    sigc::connection m_idle;
    bool m_announced = false;
    std::function<void()> m_end_at_once;
    sigc::signal<void()> m_lost;
};

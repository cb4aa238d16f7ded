#include "ui/display_loss.h"

#include <gdkmm/display.h>
#include <glibmm/main.h>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <glib.h>

namespace {

// The one object that hears of the loss; Xlib's handlers carry no object
// for the I/O error handler.
DisplayLoss* watcher = nullptr;

#ifdef GDK_WINDOWING_X11
int on_io_error(Display*)
{
    g_warning("The connection to the display was lost.");
    // Xlib calls the display's exit handler after this returns.
    return 0;
}

void on_io_error_exit(Display*, void*)
{
    if (!watcher)
        std::exit(EXIT_FAILURE);
    // Xlib would go on with a dead display if this returned, and GDK was not
    // made for that: its pending paint, a queued focus event or a pointer
    // query from a timer read and write through the null requests and
    // replies Xlib answers then (seen crashing in XRender and XInput). So
    // the program never returns to its main loop: it does here what its
    // Quit would still have done, and ends.
    watcher->end_at_once();
    std::fflush(nullptr);
    _exit(EXIT_SUCCESS);
}
#endif

}  // namespace

DisplayLoss::DisplayLoss(std::function<void()> end_at_once) : m_end_at_once(std::move(end_at_once))
{
    watcher = this;
    auto display = Gdk::Display::get_default();
    if (!display)
        return;
    m_closed = display->signal_closed().connect([this](bool) { announce(); });
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display->gobj())) {
        XSetIOErrorHandler(on_io_error);
        XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display->gobj()), on_io_error_exit, nullptr);
    }
#endif
}

DisplayLoss::~DisplayLoss()
{
    if (watcher == this)
        watcher = nullptr;
    m_closed.disconnect();
    m_idle.disconnect();
}

void DisplayLoss::announce()
{
    if (m_announced)
        return;
    m_announced = true;
    // Outside Xlib's and GDK's handlers, which must return first.
    m_idle = Glib::signal_idle().connect([this] {
        m_lost.emit();
        return false;
    });
}

void DisplayLoss::end_at_once()
{
    if (m_end_at_once)
        m_end_at_once();
}

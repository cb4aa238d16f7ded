#include "ui/display_loss.h"

#include <gdkmm/display.h>
#include <glibmm/main.h>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <sys/eventfd.h>
#include <unistd.h>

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

void on_io_error_exit(Display* display, void*)
{
    if (!watcher)
        std::exit(EXIT_FAILURE);
    // The dead connection's socket stays readable for good, and GDK's event
    // source would wake the loop for it over and over (a full core) until
    // the program has ended. Xlib reads it no more: it gets a descriptor in
    // its place that never becomes ready, and closes that one in the end.
    const int quiet = eventfd(0, EFD_CLOEXEC);
    if (quiet >= 0) {
        dup2(quiet, ConnectionNumber(display));
        close(quiet);
    }
    // Returns to Xlib, which marks the display dead: GDK's later calls on
    // it come back at once. The program ends from its main loop.
    watcher->announce();
}
#endif

}  // namespace

DisplayLoss::DisplayLoss()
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

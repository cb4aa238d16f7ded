#include "ui/front_window.h"

FrontWindow::FrontWindow(Gtk::Application& application) : m_application(application) {}

void FrontWindow::show(Gtk::Window& window, bool hide_previous)
{
    if (hide_previous && m_window && m_window != &window)
        m_window->hide();
    // gtkmm takes a window out of the application when it is hidden:
    // register it again.
    m_application.add_window(window);
    // Not show_all(): each window shows its own children when it is built,
    // and keeps hidden what its present step does not use.
    window.show();
    window.present();
    m_window = &window;
}

void FrontWindow::hide()
{
    Gtk::Window* window = m_window;
    m_window = nullptr;
    if (window)
        window->hide();
}

void FrontWindow::hide_all()
{
    for (Gtk::Window* window : m_application.get_windows())
        window->hide();
    m_window = nullptr;
}

void FrontWindow::hand_back(const Gtk::Window* leaving, Gtk::Window* fallback)
{
    if (m_window == leaving)
        m_window = fallback;
}

#pragma once

#include <gtkmm/application.h>
#include <gtkmm/window.h>

// The window in front for the user right now, if any. Every window the
// program puts in front goes through here, so exactly one of them is in
// front and "hide every window" reaches each.
class FrontWindow {
public:
    explicit FrontWindow(Gtk::Application& application);

    Gtk::Window* get() const { return m_window; }
    bool is(const Gtk::Window* window) const { return m_window && m_window == window; }
    void set(Gtk::Window* window) { m_window = window; }

    // hide_previous: the window in front so far is done with (a dialog
    // leaves it).
    void show(Gtk::Window& window, bool hide_previous = true);
    // Hides the window in front; none is in front then.
    void hide();
    // Hides every window of the application.
    void hide_all();
    // A window that leaves the front puts `fallback` there, if it was in front.
    void hand_back(const Gtk::Window* leaving, Gtk::Window* fallback);

private:
    Gtk::Application& m_application;
    Gtk::Window* m_window = nullptr;
};

#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <string>

// A small progress window shown while the sign-in starts.
class StartupWindow : public Gtk::Window {
public:
    StartupWindow();
    ~StartupWindow() override;

    void set_loading_text(const std::string& text);

private:
    Gtk::Label m_loading_label;
    Gtk::Box m_vbox;
};

#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/stackswitcher.h>

#include "core/header_timer.h"

class SyncModel;

// Above the main window's pages: the sync state in words and when the last
// pass completed, and the switcher between the pages.
class WindowHeader : public Gtk::Box {
public:
    WindowHeader(SyncModel& model, Gtk::Stack& pages);
    ~WindowHeader() override;

    // The header is kept current only while someone can see it.
    void start_clock() { m_timer.start(); }
    void stop_clock() { m_timer.stop(); }

private:
    Gtk::Label m_label;
    Gtk::StackSwitcher m_switcher;
    HeaderTimer m_timer;
};

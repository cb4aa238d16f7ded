#pragma once

#include <gtkmm/box.h>
#include <gtkmm/infobar.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>

#include <sigc++/signal.h>

#include <optional>
#include <string>
#include <vector>

#include "core/conflict_copies.h"

class SyncModel;

// The main window's "Conflicts" page: each copy the client kept when a file
// changed both here and online, with its original beside it, and the three
// ways to settle it. The buttons are the model's intents (the copy's path
// as their parameter); the page only renders the list and says when one
// was refused.
class ConflictsPage : public Gtk::Box {
public:
    explicit ConflictsPage(SyncModel& model);

    // The number of copies listed changed: the window titles the page with it.
    sigc::signal<void(std::size_t)> signal_count_changed;

private:
    void render();
    Gtk::Widget& make_row(const ConflictCopies::Copy& copy);
    std::optional<int> focused_row();
    void focus_row(int index);
    void show_refusal(const std::string& copy_path, const std::string& error);

    SyncModel& m_model;
    Gtk::InfoBar m_refusal;
    Gtk::Label m_refusal_label;
    Gtk::Label m_empty;
    Gtk::ScrolledWindow m_scroller;
    Gtk::ListBox m_list;
    // The copies listed, by their paths, in the rows' order.
    std::vector<std::string> m_listed;
};

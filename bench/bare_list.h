#pragma once

// The yardstick every window benchmark sets Nimbrel against: a scrolled
// list box of `count` plain label rows, one widget per entry, added to
// `window`. One definition, so that every benchmark's bare window is the
// same window.
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <string>

inline void add_bare_list(Gtk::Window& window, int count)
{
    auto scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto list = Gtk::make_managed<Gtk::ListBox>();
    for (int i = 0; i < count; ++i) {
        auto row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->add(*Gtk::make_managed<Gtk::Label>("entry " + std::to_string(i)));
        list->append(*row);
    }
    scrolled->add(*list);
    window.add(*scrolled);
}

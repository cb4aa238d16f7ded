// The yardstick of the whole-program figures: a bare gtkmm window holding a
// scrolled Gtk::ListBox of N plain label rows (N from the command line, 0
// when none is given), as the file-list benchmark builds in process, here as
// a program of its own so that it can be measured from outside like Nimbrel.
// It says on standard output when the window is built.
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 0;
    auto application = Gtk::Application::create("org.nimbrel.BareWindow", Gio::APPLICATION_NON_UNIQUE);
    Gtk::Window window;
    window.set_title("Bare window");
    window.set_default_size(800, 600);
    auto scrolled = Gtk::make_managed<Gtk::ScrolledWindow>();
    auto list = Gtk::make_managed<Gtk::ListBox>();
    for (int i = 0; i < count; ++i) {
        auto row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->add(*Gtk::make_managed<Gtk::Label>("entry " + std::to_string(i)));
        list->append(*row);
    }
    scrolled->add(*list);
    window.add(*scrolled);
    window.show_all();
    // The moment the black-box benchmarks time, as Nimbrel says "window created".
    std::cout << "Bare window built" << std::endl;
    return application->run(window);
}

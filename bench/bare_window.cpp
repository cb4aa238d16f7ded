// The yardstick of the whole-program figures: a bare gtkmm window holding a
// scrolled Gtk::ListBox of N plain label rows (N from the command line, 0
// when none is given), as the file-list benchmark builds in process, here as
// a program of its own so that it can be measured from outside like Nimbrel.
// It says on standard output when the window is built.
//
//   bare_window [N [COMMAND [ARG...]]]
//
// With a COMMAND it also starts that program and reads its standard output
// in 4096-byte pieces, as Nimbrel reads its client, throwing the text away:
// the least any window that follows a client's output must do.
#include <glibmm/iochannel.h>
#include <glibmm/main.h>
#include <glibmm/spawn.h>
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bare_list.h"

namespace {

// Reads the command's output until it ends; the child is reaped by GLib.
void follow(const std::vector<std::string>& argv)
{
    Glib::Pid pid{};
    int output = -1;
    Glib::spawn_async_with_pipes("", argv, Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup(), &pid,
                                 nullptr, &output, nullptr);
    Glib::signal_child_watch().connect([](Glib::Pid child, int) { Glib::spawn_close_pid(child); }, pid);
    Glib::signal_io().connect(
        [output](Glib::IOCondition) {
            char buffer[4096];
            const ssize_t count = ::read(output, buffer, sizeof buffer);
            if (count > 0)
                return true;
            ::close(output);
            return false;
        },
        output, Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR);
}

}  // namespace

int main(int argc, char* argv[])
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::vector<std::string> command(argv + std::min(argc, 2), argv + argc);
    auto application = Gtk::Application::create("org.nimbrel.BareWindow", Gio::APPLICATION_NON_UNIQUE);
    Gtk::Window window;
    window.set_title("Bare window");
    window.set_default_size(800, 600);
    add_bare_list(window, count);
    window.show_all();
    // The moment the black-box benchmarks time, as Nimbrel says "window created".
    std::cout << "Bare window built" << std::endl;
    if (!command.empty())
        follow(command);
    return application->run(window);
}

// nimbrel-signin: the sign-in page as a program of its own, so that WebKit,
// JavaScriptCore and what they load are mapped only while someone signs in,
// never into Nimbrel itself, which stays in the tray all day.
//
//   nimbrel-signin AUTHORIZE-URL
//
// What it answers and how it ends: core/sign_in_exit.h.
#include "core/sign_in_exit.h"
#include "core/translation.h"
#include "core/unique_fd.h"
#include "signin/oauth_window.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Moves standard stream `stream` to a close-on-exec descriptor of its own and
// points the stream at `replacement`. WebKit starts its web and network
// processes with the standard streams inherited: moved off, the answer channel
// and the owner's pipe reach no other process, so the owner sees end of file
// the moment this program ends and the code travels through nothing else.
UniqueFd move_off(int stream, int replacement)
{
    UniqueFd moved(fcntl(stream, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!moved || dup2(replacement, stream) < 0)
        return UniqueFd();
    return moved;
}

bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t count = write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

bool is_pipe(int fd)
{
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Ends the window once the owner's end of `fd` is closed: the owner asked
// for it, or it is gone and nobody would read the answer. Only a pipe has an
// owner; run by hand from a terminal or with no input the window just stays.
sigc::connection close_with_owner(int fd, OAuthWindow& window)
{
    if (!is_pipe(fd))
        return {};
    return Glib::signal_io().connect(
        [fd, &window](Glib::IOCondition) {
            char buffer[256];
            ssize_t count = read(fd, buffer, sizeof buffer);
            if (count > 0 || (count < 0 && (errno == EINTR || errno == EAGAIN)))
                return true;
            window.hide();
            return false;
        },
        fd, Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << "usage: nimbrel-signin AUTHORIZE-URL" << std::endl;
        return sign_in_exit::failed;
    }
    const std::string url = argv[1];
    translation::set_up(NIMBREL_LOCALEDIR_FROM_PROGRAM, NIMBREL_LOCALEDIR);

    UniqueFd answer = move_off(STDOUT_FILENO, STDERR_FILENO);
    UniqueFd null_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd owner = null_input ? move_off(STDIN_FILENO, null_input.get()) : UniqueFd();
    if (!answer || !owner) {
        std::cerr << "nimbrel-signin: cannot set up its standard streams: " << std::strerror(errno) << std::endl;
        return sign_in_exit::failed;
    }
    null_input.reset();
    // A write to an owner that has gone fails instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);

    // Nimbrel's own name: the window groups with Nimbrel's other windows and
    // shows under Nimbrel in the accessibility tree.
    g_set_prgname("nimbrel");
    // GTK never sees the arguments: an address is never taken for one of its
    // options (--gtk-module would load a library).
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "nimbrel-signin: cannot open the display" << std::endl;
        return sign_in_exit::failed;
    }
    auto application = Gtk::Application::create(Glib::ustring(), Gio::APPLICATION_NON_UNIQUE);

    OAuthWindow window;
    int status = sign_in_exit::closed;
    window.signal_url_captured().connect([&answer, &status](const std::string& redirect) {
        if (status != sign_in_exit::closed)
            return;
        status = write_all(answer.get(), redirect + "\n") ? sign_in_exit::captured : sign_in_exit::failed;
        // The owner reads end of file at once, without waiting for the exit.
        answer.reset();
    });
    sigc::connection owner_watch = close_with_owner(owner.get(), window);
    window.load_url(url);
    application->run(window);
    owner_watch.disconnect();
    return status;
}

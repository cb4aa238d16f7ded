// nimbrel-signin: the sign-in page as a program of its own, so that WebKit,
// JavaScriptCore and what they load are mapped only while someone signs in,
// never into Nimbrel itself, which stays in the tray all day.
//
//   nimbrel-signin AUTHORIZE-URL
//
// What it answers and how it ends: core/sign_in_exit.h. Asked to on its
// standard input (core/sign_in_conversation.h), it also exchanges the code
// and saves the token, so that the HTTP and TLS libraries are mapped only
// here too.
#include "core/atomic_file.h"
#include "core/login_output.h"
#include "core/main_loop_task.h"
#include "core/sign_in_conversation.h"
#include "core/sign_in_exit.h"
#include "core/token_exchange.h"
#include "core/translation.h"
#include "core/unique_fd.h"
#include "signin/oauth_window.h"

#include <glib/gi18n.h>
#include <glib-unix.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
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

bool is_pipe(int fd)
{
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

constexpr const char* missing_code_text = N_("Could not extract authorization code from redirect URL.");

// What the owner wrote on standard input so far: at most an exchange request.
// A request is a few hundred bytes; more is not kept.
struct OwnerInput {
    int fd = -1;
    std::string text;

    // Reads what there is without waiting; false once the owner's end is closed.
    bool read_available()
    {
        char buffer[256];
        while (true) {
            ssize_t count = read(fd, buffer, sizeof buffer);
            if (count > 0) {
                if (text.size() < 64 * 1024)
                    text.append(buffer, static_cast<std::size_t>(count));
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            return count < 0 && errno == EAGAIN;
        }
    }

    std::optional<sign_in_conversation::ExchangeRequest> request() const
    {
        const std::size_t end = text.find('\n');
        if (end == std::string::npos)
            return std::nullopt;
        return sign_in_conversation::parse_request(text.substr(0, end));
    }
};

// Ends the window once the owner's end of its input is closed: the owner
// asked for it, or it is gone and nobody would read the answer. Only a pipe
// has an owner; run by hand from a terminal or with no input the window just
// stays.
sigc::connection close_with_owner(OwnerInput& input, OAuthWindow& window)
{
    if (!is_pipe(input.fd))
        return {};
    fcntl(input.fd, F_SETFL, fcntl(input.fd, F_GETFL) | O_NONBLOCK);
    return Glib::signal_io().connect(
        [&input, &window](Glib::IOCondition) {
            if (input.read_available())
                return true;
            window.hide();
            return false;
        },
        input.fd, Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR);
}

// A code to exchange once the window has gone.
struct PendingExchange {
    sign_in_conversation::ExchangeRequest request;
    std::string code;
};

bool answer(int fd, const sign_in_conversation::Answer& what)
{
    return write_all(fd, sign_in_conversation::answer_line(what));
}

// The answer to the owner for the redirect the page caught; an exchange to do
// after the window has gone, when one was asked for.
int take_redirect(const std::string& redirect, OwnerInput& input, int answer_fd,
                  std::optional<PendingExchange>& pending)
{
    using Kind = sign_in_conversation::Answer::Kind;
    // Whatever the owner wrote before the page finished: written at the
    // start, it is long there, but it may not have been read yet.
    if (is_pipe(input.fd))
        input.read_available();
    const auto request = input.request();
    if (!request)
        return write_all(answer_fd, redirect + "\n") ? sign_in_exit::captured : sign_in_exit::failed;
    const std::string code = login::extract_url_param(redirect, "code");
    if (code.empty())
        return answer(answer_fd, {Kind::exchange_failed, _(missing_code_text)}) ? sign_in_exit::captured
                                                                               : sign_in_exit::failed;
    if (!answer(answer_fd, {Kind::exchanging, login::without_query(redirect)}))
        return sign_in_exit::failed;
    pending = PendingExchange{*request, code};
    return sign_in_exit::captured;
}

sign_in_conversation::Answer exchange(const PendingExchange& pending)
{
    using Kind = sign_in_conversation::Answer::Kind;
    const token_exchange::Request request{pending.code, pending.request.code_verifier, pending.request.client_id,
                                          pending.request.redirect_uri, pending.request.config_dir};
    const token_exchange::Outcome outcome = token_exchange::exchange_code(login::token_endpoint(), request);
    if (outcome.token_saved)
        return {Kind::token_saved, {}};
    return {Kind::exchange_failed, token_exchange::failure_message(outcome)};
}

// Shows the page until it catches the redirect or goes, and makes the
// exchange when one was asked for; the status to end with.
int show_page(const std::string& url, const std::string& account, OwnerInput& input, UniqueFd& answer_fd)
{
    auto application = Gtk::Application::create(Glib::ustring(), Gio::APPLICATION_NON_UNIQUE);
    OAuthWindow window;
    window.set_account(account);
    int status = sign_in_exit::closed;
    std::optional<PendingExchange> pending;
    // Joined before the program ends: a thread still ending as the process
    // exits is one the exit (and a leak checker) may find half gone.
    std::thread exchanger;
    window.signal_url_captured().connect([&](const std::string& redirect) {
        if (status != sign_in_exit::closed)
            return;
        status = take_redirect(redirect, input, answer_fd.get(), pending);
        if (!pending) {
            // The owner reads end of file at once, without waiting for the exit.
            answer_fd.reset();
            return;
        }
        // The request blocks until the identity platform answers: it runs on
        // a thread, and the main loop goes on meanwhile, since the
        // accessibility bus still asks this program about its windows. The
        // program ends once the answer is written.
        application->hold();
        exchanger = std::thread([&, work = *pending] {
            sign_in_conversation::Answer said = exchange(work);
            post_to_main_loop(
                [&, said] {
                    if (!answer(answer_fd.get(), said))
                        status = sign_in_exit::failed;
                    application->release();
                },
                G_PRIORITY_DEFAULT);
        });
    });
    sigc::connection owner_watch = close_with_owner(input, window);
    // The owner started again by the user wants to see this window; it was
    // started with the signal ignored, so it cannot end the program.
    const guint bring_forward = g_unix_signal_add(
        sign_in_exit::bring_forward_signal,
        [](gpointer shown) -> gboolean {
            static_cast<OAuthWindow*>(shown)->present();
            return G_SOURCE_CONTINUE;
        },
        &window);
    window.load_url(url);
    application->run(window);
    if (exchanger.joinable())
        exchanger.join();
    g_source_remove(bring_forward);
    owner_watch.disconnect();
    return status;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 3 || argv[1][0] == '\0') {
        std::cerr << "usage: nimbrel-signin AUTHORIZE-URL [ACCOUNT]" << std::endl;
        return sign_in_exit::failed;
    }
    const std::string url = argv[1];
    // With several accounts the window says which one it signs in.
    const std::string account = argc == 3 ? argv[2] : "";
    translation::set_up(NIMBREL_LOCALEDIR_FROM_PROGRAM, NIMBREL_LOCALEDIR);
    // The page is drawn in shared memory rather than handed over as GPU
    // buffers: for a login form that costs nothing, and this program then
    // starts no GL driver of its own (without a GPU, Mesa's llvmpipe with a
    // thread per core, four times the threads the program has otherwise,
    // which the driver tears down while the program exits). A user's own
    // setting stands.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

    UniqueFd answer = move_off(STDOUT_FILENO, STDERR_FILENO);
    UniqueFd null_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd owner = null_input ? move_off(STDIN_FILENO, null_input.get()) : UniqueFd();
    if (!answer || !owner) {
        g_warning("nimbrel-signin: cannot set up its standard streams: %s", std::strerror(errno));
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
        g_warning("nimbrel-signin: cannot open the display");
        return sign_in_exit::failed;
    }
    OwnerInput input{owner.get(), {}};
    return show_page(url, account, input, answer);
}

#include "core/child_process.h"

#include "core/unique_fd.h"

#include <glibmm/main.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr gsize read_chunk_size = 4096;
constexpr int exec_failed_status = 127;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Keeps a pipe end away from 0, 1 and 2: the child moves its pipe ends onto
// exactly those numbers, and a source that already sat there would either be
// overwritten before it is copied or keep its close-on-exec flag (dup2 onto
// itself changes nothing) and vanish at exec. Happens when the program was
// started with a standard stream closed.
bool lift_above_standard_streams(UniqueFd& fd)
{
    if (fd.get() > STDERR_FILENO)
        return true;
    int lifted = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (lifted < 0)
        return false;
    fd.reset(lifted);
    return true;
}

// Close-on-exec from the start, so that no other child started meanwhile (by
// another thread of the program) inherits these ends.
bool make_pipe(Pipe& pipe)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pipe.read_end.reset(fds[0]);
    pipe.write_end.reset(fds[1]);
    return lift_above_standard_streams(pipe.read_end) && lift_above_standard_streams(pipe.write_end);
}

// Everything the child needs, prepared before the fork: between fork and exec
// only async-signal-safe calls are allowed (another thread may hold malloc's
// lock at the moment of the fork).
struct ChildPlan {
    std::vector<char*> argv;
    int stdin_fd;
    int output_fd;
    int highest_fd;
};

int highest_possible_fd()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= 1 << 20)
        return static_cast<int>(limit.rlim_cur) - 1;
    return (1 << 16) - 1;
}

[[noreturn]] void run_child(const ChildPlan& plan)
{
    // A group of its own, so that a stop reaches the client and everything it
    // starts, whatever the shell does with the command line.
    setpgid(0, 0);

    // The program's signal mask and ignored signals would otherwise survive
    // exec; a client that cannot be told SIGPIPE or SIGTERM misbehaves.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);

    if (dup2(plan.stdin_fd, STDIN_FILENO) < 0 || dup2(plan.output_fd, STDOUT_FILENO) < 0 ||
        dup2(plan.output_fd, STDERR_FILENO) < 0)
        _exit(exec_failed_status);

    // Nothing of the program but the three streams goes to the client: not
    // another client's pipes (which would keep that client's input open), not
    // sockets, not files opened without close-on-exec by any library.
    if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
        for (int fd = STDERR_FILENO + 1; fd <= plan.highest_fd; ++fd)
            close(fd);
    }

    execve("/bin/sh", plan.argv.data(), environ);
    _exit(exec_failed_status);
}

int exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

void start_waiter(pid_t pid, std::function<void(int)> on_exit)
{
    try {
        std::thread([pid, on_exit] {
            int code = wait_for_exit_code(pid);
            if (on_exit)
                on_exit(code);
        }).detach();
    } catch (const std::system_error& error) {
        // Without a waiter nobody would ever report this child: end it here
        // and report that, so the owner does not wait forever.
        std::cerr << "ERROR: Failed to start waiter thread: " << error.what() << std::endl;
        kill(-pid, SIGKILL);
        int code = wait_for_exit_code(pid);
        if (on_exit)
            Glib::signal_idle().connect_once([on_exit, code] { on_exit(code); });
    }
}

Glib::RefPtr<Glib::IOChannel> binary_channel(UniqueFd fd)
{
    auto channel = Glib::IOChannel::create_from_fd(fd.release());
    channel->set_close_on_unref(true);
    channel->set_encoding("");
    // Unbuffered: each read below is exactly one read of the pipe, and each
    // write to the child's input reaches it at once.
    channel->set_buffered(false);
    return channel;
}

// One read per wake-up; the watch stays while data comes so that output still
// in the pipe when the child hangs up is delivered before end of file.
bool deliver_output(Glib::IOCondition condition, const Glib::RefPtr<Glib::IOChannel>& channel,
                    const std::function<void(const std::string&)>& on_output)
{
    if (!(condition & (Glib::IO_IN | Glib::IO_PRI)))
        return false;
    char buffer[read_chunk_size];
    gsize count = 0;
    Glib::IOStatus status;
    try {
        status = channel->read(buffer, sizeof buffer, count);
    } catch (const Glib::Error&) {
        return false;
    }
    if (status == Glib::IO_STATUS_NORMAL) {
        if (count > 0 && on_output)
            on_output(std::string(buffer, count));
        return true;
    }
    return status == Glib::IO_STATUS_AGAIN;
}

sigc::connection watch_output(const Glib::RefPtr<Glib::IOChannel>& channel,
                              std::function<void(const std::string&)> on_output,
                              std::function<void()> on_output_closed)
{
    // The slot holds the channel: when the watch goes (end of file, error, or
    // the owner's disconnect), the slot and with it the read end are freed.
    auto handler = [channel, on_output, on_output_closed](Glib::IOCondition condition) {
        if (deliver_output(condition, channel, on_output))
            return true;
        // Reported from a fresh idle, once this watch is gone, so that the
        // owner sees the watch disconnected and may do anything it likes.
        if (on_output_closed)
            Glib::signal_idle().connect_once(on_output_closed, Glib::PRIORITY_DEFAULT);
        return false;
    };
    return Glib::signal_io().connect(handler, channel, Glib::IO_IN | Glib::IO_PRI | Glib::IO_HUP,
                                     Glib::PRIORITY_DEFAULT);
}

}  // namespace

int wait_for_exit_code(pid_t pid)
{
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // Someone else reaped it (or never could): its end is unknown, which
        // owners treat like an abnormal end.
        std::cerr << "ERROR: Failed to wait for process " << pid << ": " << std::strerror(errno) << std::endl;
        return -1;
    }
    return exit_code_of(status);
}

void launch_process(const std::string& command, std::function<void(const std::string&)> on_output,
                    std::function<void(int)> on_exit, Glib::RefPtr<Glib::IOChannel>* stdin_channel,
                    int* pid_out, sigc::connection* watch_connection, std::function<void()> on_output_closed)
{
    Pipe output;
    Pipe input;
    if (!make_pipe(output) || !make_pipe(input)) {
        std::cerr << "ERROR: Failed to create pipes" << std::endl;
        return;
    }

    std::string shell_command = command;
    ChildPlan plan{{const_cast<char*>("sh"), const_cast<char*>("-c"), shell_command.data(), nullptr},
                   input.read_end.get(), output.write_end.get(), highest_possible_fd()};

    pid_t pid = fork();
    if (pid < 0) {
        std::cerr << "ERROR: Failed to fork process" << std::endl;
        return;
    }
    if (pid == 0)
        run_child(plan);

    // Also from this side, so that a stop right after the start already finds
    // the group (the child may not have run yet). Fails harmlessly once the
    // child has exec'd, by which time it has done it itself.
    setpgid(pid, pid);

    output.write_end.reset();
    input.read_end.reset();

    if (pid_out)
        *pid_out = pid;

    // Without a taker the input is closed now: the child reads end of file
    // instead of waiting for input that can never come.
    if (stdin_channel)
        *stdin_channel = binary_channel(std::move(input.write_end));
    else
        input.write_end.reset();

    auto channel = binary_channel(std::move(output.read_end));
    channel->set_flags(channel->get_flags() | Glib::IO_FLAG_NONBLOCK);
    auto connection = watch_output(channel, std::move(on_output), std::move(on_output_closed));
    if (watch_connection)
        *watch_connection = connection;

    start_waiter(pid, std::move(on_exit));
}

#include "core/child_process.h"

#include "core/output_pacing.h"
#include "core/unique_fd.h"

#include <glib.h>
#include <glibmm/main.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t read_chunk_size = 4096;

// How long the end waits for end of file on the output once the child has
// exited. End of file normally follows within milliseconds; it fails to come
// only when something the child started still holds the pipe, and the end
// must be reported all the same.
constexpr unsigned int output_grace_ms = 5000;

// How often a stopped child's group is looked at once the child itself has
// gone, and how long after the SIGKILL a member may still be there (one that
// nobody reaps, a zombie, would keep the group forever).
constexpr unsigned int group_check_ms = 50;
constexpr auto group_kill_grace = std::chrono::seconds(1);

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Keeps a pipe end away from 0, 1 and 2: the child gets its pipe ends on
// exactly those numbers, and a source already sitting there would keep its
// close-on-exec flag (dup2 onto itself changes nothing) and vanish at exec.
// Happens when the program was started with a standard stream closed.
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

bool set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Close-on-exec from the start, so that no other child started meanwhile (by
// another thread of the program) inherits these ends; the child gets its end
// through the dup2 of the spawn.
std::string make_output_pipe(UniqueFd& read_end, UniqueFd& write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno_text("Failed to create a pipe");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    if (!lift_above_standard_streams(read_end) || !lift_above_standard_streams(write_end) ||
        !set_nonblocking(read_end.get()))
        return errno_text("Failed to set up a pipe");
    return {};
}

// What the child does before exec, decided by the parent.
struct ChildSetup {
    bool end_with_program = false;
    pid_t parent = 0;
    const std::vector<int>* ignored_signals = nullptr;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
void prepare_child(gpointer data)
{
    const auto* setup = static_cast<const ChildSetup*>(data);
    // A group of its own, so that a stop reaches the child and everything it
    // starts.
    setpgid(0, 0);
    // The program's signal mask and ignored signals would otherwise survive
    // exec; a client that cannot be told SIGPIPE or SIGTERM misbehaves.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // Read only: the parent's vector, in the child's copy of its memory.
    for (int ignored : *setup->ignored_signals)
        signal(ignored, SIG_IGN);
    // The death signal is kept across exec (the client is started through
    // stdbuf, which execs it: still this process) but is tied to the thread
    // that forked. GLib forks from the thread that asks, and every child is
    // started from the main loop's thread, which lives as long as the
    // program. A parent that died before this line is seen by its id.
    if (setup->end_with_program) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != setup->parent)
            raise(SIGTERM);
    }
}

// The environment without `names`, or null (inherit it whole) when there are none.
gchar** environment_without(const std::vector<std::string>& names)
{
    if (names.empty())
        return nullptr;
    gchar** environment = g_get_environ();
    for (const auto& name : names)
        environment = g_environ_unsetenv(environment, name.c_str());
    return environment;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A write to a child that has just died must not end the program with
// SIGPIPE, whether or not anything in the program ignores the signal: it is
// held back for this thread while the write runs, and one the write raised is
// taken away before the mask is restored.
class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_saved);
    }
    ~SigpipeHeld()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!m_was_pending && sigismember(&pending, SIGPIPE) == 1) {
            timespec no_wait{0, 0};
            sigtimedwait(&m_sigpipe, nullptr, &no_wait);
        }
        pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t m_sigpipe{};
    sigset_t m_saved{};
    bool m_was_pending = false;
};

}  // namespace

// Everything of one child that its sources need. The sources hold it, not
// the ChildProcess: the child watch must stay until the child is reaped, even
// when its owner has long gone.
struct ChildProcess::State : std::enable_shared_from_this<ChildProcess::State> {
    OutputSlot on_output;
    EndSlot on_end;
    sigc::signal<void()> stopped;

    pid_t pid = 0;
    bool reaped = false;
    bool output_open = false;
    bool stop_requested = false;
    bool end_delivered = false;
    // After a stop: nothing of the child's group is left (or the wait for
    // it is over).
    bool group_empty = false;
    std::optional<std::chrono::steady_clock::time_point> killed_at;
    ChildEnd end;
    std::function<void(pid_t)> on_reaped_hook;

    UniqueFd output;
    UniqueFd input;
    OutputPacing pacing;
    sigc::connection output_watch;
    sigc::connection output_resume;
    sigc::connection child_watch;
    sigc::connection output_grace;
    sigc::connection kill_timer;
    sigc::connection group_watch;
    sigc::connection end_idle;

    bool running() const { return pid > 0 && !reaped; }

    std::string spawn(const ChildOptions& options);
    void watch(UniqueFd read_end);
    void listen();
    void pause_output();
    bool read_output();
    void on_output_closed();
    void on_reaped(int status);
    void end_when_complete();
    void schedule_end();
    void deliver_end();
    void signal_group(int signal_number) const;
    bool group_has_members() const;
    void follow_group();
    void finish_group();
    void stop(std::chrono::milliseconds grace);
    void end_now(std::chrono::milliseconds grace);
    void detach();
};

std::string ChildProcess::State::spawn(const ChildOptions& options)
{
    if (options.argv.empty() || options.argv[0].empty())
        return "No program to run";
    UniqueFd read_end, write_end;
    if (std::string error = make_output_pipe(read_end, write_end); !error.empty())
        return error;

    std::vector<char*> argv;
    for (const auto& argument : options.argv)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    gchar** envp = environment_without(options.unset_env);

    using ErrorStream = ChildOptions::ErrorStream;
    const bool joined = options.error_stream == ErrorStream::joined;
    auto flags = static_cast<GSpawnFlags>(
        G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH | (options.keep_stdin ? 0 : G_SPAWN_STDIN_FROM_DEV_NULL) |
        (options.error_stream == ErrorStream::discarded ? G_SPAWN_STDERR_TO_DEV_NULL : 0));
    GPid child = 0;
    int stdin_pipe = -1;
    GError* error = nullptr;
    ChildSetup setup{options.end_with_program, getpid(), &options.ignored_signals};
    // The variant with descriptors: standard output and standard error go to
    // one pipe of ours, so their lines keep the order the child wrote them in.
    gboolean started = g_spawn_async_with_pipes_and_fds(
        options.working_directory.empty() ? nullptr : options.working_directory.c_str(), argv.data(), envp, flags,
        prepare_child, &setup, -1, write_end.get(), joined ? write_end.get() : -1, nullptr, nullptr, 0,
        &child, options.keep_stdin ? &stdin_pipe : nullptr, nullptr, nullptr, &error);
    g_strfreev(envp);
    if (!started) {
        std::string message = error ? error->message : "Failed to start the child process";
        g_clear_error(&error);
        return message;
    }
    pid = child;
    end.started = true;
    if (stdin_pipe >= 0) {
        input.reset(stdin_pipe);
        // A full pipe answers at once instead of stalling the main loop.
        set_nonblocking(input.get());
    }
    write_end.reset();
    pacing = OutputPacing(options.output_wait);

    on_reaped_hook = options.on_reaped;
    if (options.on_spawned)
        options.on_spawned(pid);
    auto self = shared_from_this();
    child_watch = Glib::signal_child_watch().connect([self](GPid, int status) { self->on_reaped(status); }, child);
    watch(std::move(read_end));
    return {};
}

void ChildProcess::State::watch(UniqueFd read_end)
{
    output = std::move(read_end);
    output_open = true;
    listen();
}

void ChildProcess::State::listen()
{
    auto self = shared_from_this();
    // One read per wake-up; the watch stays while data comes, so output still
    // in the pipe when the child hangs up is delivered before end of file.
    // Below the redraw's priority: a child that prints faster than it is
    // read keeps its pipe readable at every turn of the loop, and at the
    // default priority the windows would then never paint.
    output_watch = Glib::signal_io().connect([self](Glib::IOCondition) { return self->read_output(); },
                                             output.get(), Glib::IO_IN | Glib::IO_PRI | Glib::IO_HUP | Glib::IO_ERR,
                                             Glib::PRIORITY_DEFAULT_IDLE);
}

bool ChildProcess::State::read_output()
{
    char buffer[read_chunk_size];
    ssize_t count = ::read(output.get(), buffer, sizeof buffer);
    if (count > 0) {
        // A copy: the owner may destroy the process from inside the slot.
        OutputSlot slot = on_output;
        if (slot)
            slot(std::string(buffer, static_cast<std::size_t>(count)));
        // The slot may have let go of the process, and of the pipe with it.
        const auto now = std::chrono::steady_clock::now();
        if (output && pacing.wait_after(static_cast<std::size_t>(count), sizeof buffer, now)) {
            pause_output();
            return false;
        }
        return true;
    }
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    on_output_closed();
    return false;
}

// The watch ends as its handler returns; what comes meanwhile waits in the
// pipe, and a hang-up is seen when the watch is back.
void ChildProcess::State::pause_output()
{
    output_watch = sigc::connection();
    auto self = shared_from_this();
    output_resume = Glib::signal_timeout().connect(
        [self] {
            self->output_resume = sigc::connection();
            self->listen();
            return false;
        },
        static_cast<unsigned int>(pacing.wait().count()));
}

void ChildProcess::State::on_output_closed()
{
    output_open = false;
    output_grace.disconnect();
    output_resume.disconnect();
    output_watch.disconnect();
    output.reset();
    end_when_complete();
}

void ChildProcess::State::on_reaped(int status)
{
    // From here on the id is free for the system to hand out again.
    reaped = true;
    end.exit_code = exit_code_of(status);
    g_spawn_close_pid(pid);
    if (auto hook = std::move(on_reaped_hook))
        hook(pid);
    on_reaped_hook = nullptr;
    if (stop_requested) {
        follow_group();
        return;
    }
    kill_timer.disconnect();
    end_when_complete();
}

// The stop goes on until the group is empty: helpers the child left in it
// get the SIGKILL of the grace as the child would have.
void ChildProcess::State::follow_group()
{
    if (!group_has_members()) {
        finish_group();
        return;
    }
    auto self = shared_from_this();
    group_watch = Glib::signal_timeout().connect(
        [self] {
            const bool waited_enough =
                self->killed_at && std::chrono::steady_clock::now() - *self->killed_at > group_kill_grace;
            if (self->group_has_members() && !waited_enough)
                return true;
            self->group_watch = sigc::connection();
            self->finish_group();
            return false;
        },
        group_check_ms);
}

void ChildProcess::State::finish_group()
{
    group_empty = true;
    kill_timer.disconnect();
    group_watch.disconnect();
    end_when_complete();
    stopped.emit();
}

bool ChildProcess::State::group_has_members() const
{
    // A member of another user (a set-user-ID helper) is there too.
    return ::kill(-pid, 0) == 0 || errno == EPERM;
}

void ChildProcess::State::end_when_complete()
{
    if (!reaped || (stop_requested && !group_empty))
        return;
    if (!output_open) {
        schedule_end();
        return;
    }
    if (output_grace.connected())
        return;
    auto self = shared_from_this();
    output_grace = Glib::signal_timeout().connect(
        [self] {
            self->on_output_closed();
            return false;
        },
        output_grace_ms);
}

// From a fresh idle: the owner hears of the end outside every source of this
// child, and may do anything it likes then, destroying the process included.
void ChildProcess::State::schedule_end()
{
    if (end_delivered || end_idle.connected())
        return;
    auto self = shared_from_this();
    end_idle = Glib::signal_idle().connect(
        [self] {
            self->deliver_end();
            return false;
        },
        Glib::PRIORITY_DEFAULT);
}

void ChildProcess::State::deliver_end()
{
    end_delivered = true;
    EndSlot slot = std::move(on_end);
    on_end = nullptr;
    if (slot)
        slot(end);
    // The slots may hold their owner, and the owner this: let go of both.
    on_output = nullptr;
}

void ChildProcess::State::signal_group(int signal_number) const
{
    if (pid <= 0 || group_empty)
        return;
    // Reaped: what is left of the group it led (followed only after a stop).
    if (reaped) {
        ::kill(-pid, signal_number);
        return;
    }
    // A child that has left its group (a session of its own) is still ours
    // by its id until it is reaped.
    if (::kill(-pid, signal_number) != 0 && errno == ESRCH)
        ::kill(pid, signal_number);
}

// The stop's steps without the main loop: SIGTERM to the group, then the
// child's end awaited here, SIGKILL to whatever of the group outlives the
// grace. The child is reaped here; nothing else will wait for it.
void ChildProcess::State::end_now(std::chrono::milliseconds grace)
{
    if (!running())
        return;
    stop_requested = true;
    signal_group(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!reaped) {
            int status = 0;
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid || (ended < 0 && errno == ECHILD))
                reaped = true;
        }
        if (reaped && !group_has_members())
            return;
        g_usleep(20 * G_TIME_SPAN_MILLISECOND);
    }
    signal_group(SIGKILL);
}

void ChildProcess::State::stop(std::chrono::milliseconds grace)
{
    if (!running() || stop_requested)
        return;
    stop_requested = true;
    signal_group(SIGTERM);
    auto self = shared_from_this();
    kill_timer = Glib::signal_timeout().connect(
        [self] {
            self->kill_timer = sigc::connection();
            self->signal_group(SIGKILL);
            self->killed_at = std::chrono::steady_clock::now();
            return false;
        },
        static_cast<unsigned int>(grace.count() > 0 ? grace.count() : 0));
}

void ChildProcess::State::detach()
{
    on_output = nullptr;
    on_end = nullptr;
    stopped.clear();
    end_delivered = true;
    end_idle.disconnect();
    output_grace.disconnect();
    output_resume.disconnect();
    output_watch.disconnect();
    output.reset();
    input.reset();
    // The child watch, the kill timer and the watch of the group stay: they
    // hold this state, reap the child and make sure it goes with its group.
    stop(std::chrono::seconds(3));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : m_state(std::move(state)) {}

std::shared_ptr<ChildProcess> ChildProcess::start(ChildOptions options, OutputSlot on_output, EndSlot on_end)
{
    auto state = std::make_shared<State>();
    state->on_output = std::move(on_output);
    state->on_end = std::move(on_end);
    std::string error = state->spawn(options);
    if (!error.empty()) {
        state->end = ChildEnd{false, -1, error};
        state->schedule_end();
    }
    return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::~ChildProcess() { m_state->detach(); }

pid_t ChildProcess::pid() const { return m_state->running() ? m_state->pid : 0; }

bool ChildProcess::running() const { return m_state->running(); }

bool ChildProcess::write_line(const std::string& text)
{
    if (!m_state->input)
        return false;
    const std::string line = text + "\n";
    SigpipeHeld held;
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t count = ::write(m_state->input.get(), line.data() + done, line.size() - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // Gone (EPIPE) or not reading while the pipe is full: either way the
        // line cannot be delivered whole.
        if (count < 0 && errno == EPIPE)
            m_state->input.reset();
        return false;
    }
    return true;
}

void ChildProcess::close_stdin() { m_state->input.reset(); }

void ChildProcess::send_signal(int signal_number)
{
    if (m_state->running())
        ::kill(m_state->pid, signal_number);
}

void ChildProcess::stop(std::chrono::milliseconds grace) { m_state->stop(grace); }

void ChildProcess::end_now(std::chrono::milliseconds grace) { m_state->end_now(grace); }

bool ChildProcess::stop_requested() const { return m_state->stop_requested; }

sigc::signal<void()>& ChildProcess::signal_stopped() { return m_state->stopped; }

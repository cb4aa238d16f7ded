#pragma once

#include <sigc++/signal.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How a child's run ended, as its owner hears it.
struct ChildEnd {
    bool started = false;      // false: it could not be started; `error` says why
    int exit_code = -1;        // 0-255, or -1 when a signal ended it (or it never started)
    std::string error;         // why the start failed ("Failed to execute child process ... (No such file or directory)")
};

// What to start and with which streams. Never through a shell: every
// argument reaches the program exactly as given.
struct ChildOptions {
    std::vector<std::string> argv;          // argv[0] looked up on PATH when it holds no "/"
    std::vector<std::string> unset_env;     // variables removed from the child's environment (DISPLAY ...)
    bool keep_stdin = false;                // a pipe to the child's stdin (else /dev/null)
    // Where the child's standard error goes: the output pipe (its lines in
    // the order written), nowhere, or the program's own standard error (a
    // helper of the program's, whose complaints belong in its log).
    enum class ErrorStream { joined, discarded, inherited };
    ErrorStream error_stream = ErrorStream::joined;
    // Signals the child starts with ignored (an ignored signal stays so
    // across exec): one that the program sends before the child has set up
    // its own handler must not end it. Every other one starts as default.
    std::vector<int> ignored_signals;
    std::string working_directory;          // "" = inherit
    // After a read that empties the pipe while the output only trickles,
    // the next read waits this long (see OutputPacing); zero reads at once.
    std::chrono::milliseconds output_wait{0};
    // The child gets SIGTERM when the program ends without stopping it (it
    // was killed, it crashed): a client must not sync on under init, with
    // nobody to show it or stop it. Not for programs meant to outlive it (a
    // file manager that xdg-open starts).
    bool end_with_program = false;
    // Told of the child's id once it runs, and once it has been reaped (also
    // after the owner has let go of it): the program's record of the
    // clients it started follows them.
    std::function<void(pid_t)> on_spawned;
    std::function<void(pid_t)> on_reaped;
};

// One child process, started with GLib's spawn and reaped by GLib's child
// watch on the default main context.
//
// - The child leads a process group of its own, so a stop reaches it and
//   everything it started; it inherits no descriptor of the program but its
//   three standard streams, and none of the program's ignored or blocked
//   signals.
// - on_output gets every non-empty read of the output pipe (at most 4096
//   bytes, exactly what one read returned), on the main loop; with an
//   output_wait, a trickle of output is read in pieces that far apart.
// - on_end is called once, on the main loop, only after both the exit and the
//   end of the output (and, after a stop, the end of the group); when something the child started keeps the output
//   open, 5 s after the exit. Never after the object is destroyed.
// - A stop reaches the child's whole group until the group is empty, also
//   after the child itself has been reaped (helpers it left behind): the
//   group's id stays taken while any member is alive, so it names no one
//   else. Without a stop, no signal is ever sent once the child has been
//   reaped: from then on its id may be handed out to someone else.
class ChildProcess {
public:
    using OutputSlot = std::function<void(const std::string& chunk)>;
    using EndSlot = std::function<void(const ChildEnd&)>;

    // Never throws and never returns null: a start that fails reports through
    // on_end (from an idle, never re-entrantly inside start()) with
    // started=false and the message.
    static std::shared_ptr<ChildProcess> start(ChildOptions options, OutputSlot on_output, EndSlot on_end);

    // A live child is stopped as by stop(); no callback runs after destruction.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const;       // 0 when never started or already reaped
    bool running() const;    // started and not yet reaped

    // Writes `text` and a newline to the child's standard input, without
    // blocking and without SIGPIPE; false when the input is gone or full.
    bool write_line(const std::string& text);
    void close_stdin();

    // Sends `signal_number` to the child alone (not its group); no-op once
    // reaped, when the id may name someone else.
    void send_signal(int signal_number);

    // SIGTERM to the child's process group at once; if the group is not
    // empty after `grace`, SIGKILL to the group. Never blocks. No-op once
    // reaped, and for a second call while the first is pending.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
    bool stop_requested() const;
    // The same steps, waited for here: for a program that can no longer
    // return to its main loop (its display is gone) and ends right after.
    void end_now(std::chrono::milliseconds grace = std::chrono::seconds(3));

    // Emitted when a stop()'ed child has been reaped and its group is empty:
    // the stop is no longer pending and a new client may start. Usually the
    // moment of on_end; it does not wait for the output's end when something
    // outside the group still holds it.
    sigc::signal<void()>& signal_stopped();

    struct State;

private:
    explicit ChildProcess(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

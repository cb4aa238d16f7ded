#pragma once

#include <glibmm/iochannel.h>
#include <sigc++/connection.h>

#include <sys/types.h>

#include <functional>
#include <string>

// Runs `command` as "/bin/sh -c command" with standard output and standard
// error joined on one pipe and standard input on another.
//
// - on_output: called on the main loop with every non-empty chunk the child
//   prints (at most 4096 bytes, exactly what one read returned).
// - on_exit: called once on a detached waiter thread with the exit status
//   (0-255), or -1 when the child was ended by a signal.
// - stdin_channel, pid_out, watch_connection: optional out-arguments; pid_out
//   is written only when the child was started.
// - on_output_closed: optional; called on the main loop once the output pipe
//   has reached end of file (or failed), after the last on_output call. Owners
//   that judge a child's end by its last words wait for both this and on_exit.
//
// The child leads a process group of its own (its process id is the group's
// id), so kill(-pid, ...) reaches it and everything it started. It inherits no
// descriptor of the program but its three standard streams.
void launch_process(const std::string& command, std::function<void(const std::string&)> on_output,
                    std::function<void(int)> on_exit, Glib::RefPtr<Glib::IOChannel>* stdin_channel,
                    int* pid_out, sigc::connection* watch_connection,
                    std::function<void()> on_output_closed = {});

// Waits for child `pid` to end (again after interruptions) and answers its
// exit status, or -1 when a signal ended it or the wait failed (said on
// standard error).
int wait_for_exit_code(pid_t pid);

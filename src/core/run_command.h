#pragma once

#include "core/child_process.h"

#include <functional>
#include <string>
#include <vector>

// One-off runs of outside programs (the client's reports, xdg-open)
// with their arguments handed over as a list: no shell ever sees them, so any
// character in a path reaches the program unchanged.
struct CommandResult {
    bool started = false;    // false: the program could not be run at all
    int exit_status = -1;    // 0-255, or -1 when it was ended by a signal
    std::string output;      // everything it wrote to standard output
    std::string error;       // why it could not be started, when it could not
};

// Runs `argv` (argv[0] looked up on PATH when it holds no "/") through
// ChildProcess with standard input from /dev/null (a client that asks a
// question gets an end of file instead of waiting forever), standard error
// discarded and standard output collected. Returns at once; `on_done` is
// called once on the main loop after the program has ended and its output
// has closed, also when it could not be started. The caller makes sure that
// what `on_done` touches still exists when it runs.
void run_command_async(std::vector<std::string> argv, std::function<void(const CommandResult&)> on_done);

// The same with the options of the start given (the environment, the
// parent-death signal, the hooks of the start and the reaping); standard
// input is as above, whatever `options` say, and standard error goes where
// `errors` says (joined: into `output`, in the order written).
void run_command_async(ChildOptions options, std::function<void(const CommandResult&)> on_done,
                       ChildOptions::ErrorStream errors = ChildOptions::ErrorStream::discarded);

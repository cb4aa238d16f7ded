#pragma once

#include <functional>
#include <string>
#include <vector>

// One-off runs of outside programs (the client's reports, xdg-open) with
// their arguments handed over as a list: no shell ever sees them, so any
// character in a path reaches the program unchanged.
struct CommandResult {
    bool started = false;    // false: the program could not be run at all
    int exit_status = -1;    // 0-255, or -1 when it was ended by a signal
    std::string output;      // everything it wrote to standard output
};

// Runs `program` (looked up on PATH when it holds no "/") with `arguments`,
// standard input from /dev/null (a client that asks a question gets an end
// of file instead of waiting forever), standard error discarded and standard
// output collected until the program closes it. Blocks until the program has
// ended and been reaped.
CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments);

// The same run on a detached thread; `on_done` is then called with the result
// on the default main context. Returns at once. The caller makes sure that
// what `on_done` touches still exists when it runs.
void run_command_async(const std::string& program, const std::vector<std::string>& arguments,
                       std::function<void(const CommandResult&)> on_done);

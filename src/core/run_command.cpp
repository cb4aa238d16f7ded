/*
 * Runs a program through ChildProcess, gathering its output chunk by chunk in a shared string that
 * the end callback moves into the result.
 */
#include "core/run_command.h"

#include "core/child_process.h"

#include <memory>
#include <utility>

void run_command_async(std::vector<std::string> argv, std::function<void(const CommandResult&)> on_done)
{
    ChildOptions options;
    options.argv = std::move(argv);
    run_command_async(std::move(options), std::move(on_done));
}

void run_command_async(ChildOptions options, std::function<void(const CommandResult&)> on_done,
                       ChildOptions::ErrorStream errors)
{
    options.keep_stdin = false;
    options.error_stream = errors;
    auto output = std::make_shared<std::string>();
    // The run keeps itself alive until its end; the end lets go of it.
    auto self = std::make_shared<std::shared_ptr<ChildProcess>>();
    *self = ChildProcess::start(
        std::move(options), [output](const std::string& chunk) { output->append(chunk); },
        [self, output, on_done = std::move(on_done)](const ChildEnd& end) {
            CommandResult result{end.started, end.exit_code, std::move(*output), end.error};
            // The callback holds self and self holds the child, so taking the child out breaks
            // that circle. The local keeps the child alive until on_done has returned.
            auto keep_until_done = std::move(*self);
            if (on_done)
                on_done(result);
        });
}

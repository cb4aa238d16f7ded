#include "core/run_command.h"

#include <glibmm/main.h>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/child_process.h"
#include "core/main_loop_task.h"
#include "core/unique_fd.h"

extern char** environ;

namespace {

// Owns a posix_spawn file-actions object for the length of a start.
class SpawnActions {
public:
    SpawnActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions()
    {
        if (m_ok)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions {};
    bool m_ok = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attributes) == 0; }
    ~SpawnAttributes()
    {
        if (m_ok)
            ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool ok() const { return m_ok; }
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes {};
    bool m_ok = false;
};

// Starts the program with standard output on `output_fd`; returns its id or -1.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, int output_fd)
{
    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok())
        return -1;
    if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), output_fd, STDOUT_FILENO) != 0)
        return -1;

    // A program started here must not inherit a signal the GUI toolkit chose to
    // ignore (SIGPIPE above all), nor a blocked mask from a worker thread.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ) != 0)
        return -1;
    return pid;
}

std::string read_to_end(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

}  // namespace

CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments)
{
    CommandResult result;
    int fds[2];
    // Close-on-exec on both ends: the child gets the write end only through
    // dup2, so no other program started meanwhile keeps the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    pid_t pid = spawn(program, arguments, write_end.get());
    write_end.reset();
    if (pid < 0)
        return result;
    result.started = true;
    result.output = read_to_end(read_end.get());
    read_end.reset();
    result.exit_status = wait_for_exit_code(pid);
    return result;
}

void run_command_async(const std::string& program, const std::vector<std::string>& arguments,
                       std::function<void(const CommandResult&)> on_done)
{
    std::thread([program, arguments, on_done = std::move(on_done)]() {
        CommandResult result = run_command(program, arguments);
        // Not MainContext::invoke: once the main loop has ended it would run
        // the callback here, against a window that is already gone.
        post_to_main_loop([on_done, result]() { on_done(result); }, Glib::PRIORITY_DEFAULT);
    }).detach();
}

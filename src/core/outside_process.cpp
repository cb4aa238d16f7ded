/*
 * Follows a process that is not a child, where waitpid() cannot be used, and reports its end once.
 * open() checks the identity and then calls watch(), which picks one of two sources on the main
 * loop: the pidfd, or a timer that compares start times. Either source leads to on_ended(), which
 * sets m_ended; from then on send() and stop() do nothing.
 */
#include "core/outside_process.h"

#include "core/process_info.h"

#include <glibmm/main.h>

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Without pidfds the end is looked for this often.
constexpr unsigned int poll_ms = 500;

// Fails with ENOSYS when the headers lack the call, just as an older kernel does, so open() takes
// the fallback in both cases. Another errno makes open() give up.
int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool send_through_pidfd(int pidfd, int signal_number)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0) == 0;
#else
    (void)pidfd;
    (void)signal_number;
    return false;
#endif
}

}  // namespace

std::unique_ptr<OutsideProcess> OutsideProcess::open(pid_t pid, std::uint64_t start_time)
{
    if (pid <= 0)
        return nullptr;
    UniqueFd pidfd(open_pidfd(pid));
    if (!pidfd && errno != ENOSYS)
        return nullptr;  // gone (ESRCH), or not one we may hold
    // Checked after the pidfd is open: the pidfd names the process that had
    // the id then, and the start time says whether that is the one meant.
    if (process_info::start_time(pid) != start_time)
        return nullptr;
    std::unique_ptr<OutsideProcess> process(new OutsideProcess(pid, start_time, std::move(pidfd)));
    process->watch();
    return process;
}

OutsideProcess::OutsideProcess(pid_t pid, std::uint64_t start_time, UniqueFd pidfd)
    : m_pid(pid), m_start_time(start_time), m_pidfd(std::move(pidfd))
{
}

OutsideProcess::~OutsideProcess()
{
    // The callbacks capture this, so none may stay connected once the object is gone.
    m_watch.disconnect();
    m_kill_timer.disconnect();
    m_end_idle.disconnect();
}

bool OutsideProcess::same_process() const { return process_info::start_time(m_pid) == m_start_time; }

void OutsideProcess::watch()
{
    if (m_pidfd) {
        // Readable once the process has ended.
        m_watch = Glib::signal_io().connect(
            [this](Glib::IOCondition) {
                on_ended();
                return false;
            },
            m_pidfd.get(), Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR);
        return;
    }
    m_watch = Glib::signal_timeout().connect(
        [this] {
            if (same_process())
                return true;
            on_ended();
            return false;
        },
        poll_ms);
}

void OutsideProcess::on_ended()
{
    if (m_ended)
        return;
    m_ended = true;
    // With the end seen, a pending SIGKILL has no target any more.
    m_kill_timer.disconnect();
    // Put off to an idle so that handlers do not run inside the watch's own callback, which still
    // has to return.
    m_end_idle = Glib::signal_idle().connect([this] {
        m_ended_signal.emit();
        return false;
    });
}

void OutsideProcess::send(int signal_number)
{
    if (m_ended)
        return;
    if (m_pidfd) {
        send_through_pidfd(m_pidfd.get(), signal_number);
        return;
    }
    if (same_process())
        ::kill(m_pid, signal_number);
}

void OutsideProcess::stop(std::chrono::milliseconds grace)
{
    if (m_ended || m_stopping)
        return;
    m_stopping = true;
    send(SIGTERM);
    // Runs once, as the callback returns false. A negative grace counts as 0, so SIGKILL then
    // follows on a coming turn of the main loop, not within this call.
    m_kill_timer = Glib::signal_timeout().connect(
        [this] {
            send(SIGKILL);
            return false;
        },
        static_cast<unsigned int>(grace.count() > 0 ? grace.count() : 0));
}

#include "core/sign_in_browser.h"

#include "core/atomic_file.h"
#include "core/login_output.h"
#include "core/sign_in_exit.h"
#include "core/unique_fd.h"

#include <glib/gi18n.h>
#include <glibmm/main.h>
#include <glibmm/ustring.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef NIMBREL_SIGNIN_FROM_BINDIR
#define NIMBREL_SIGNIN_FROM_BINDIR "../libexec/nimbrel/nimbrel-signin"
#endif

namespace {

constexpr char program_name[] = "nimbrel-signin";

// A redirect is a few kilobytes at most; more without a line break is no
// answer of the sign-in program.
constexpr std::size_t answer_limit = 64 * 1024;

constexpr const char* no_answer_text = N_("The sign-in window gave no answer.");

std::string failure_text(int exit_code)
{
    if (exit_code == sign_in_exit::captured)
        return _(no_answer_text);
    if (exit_code < 0)
        return _("The sign-in window ended unexpectedly.");
    // TRANSLATORS: %1 is the sign-in program's name, %2 its exit status.
    return Glib::ustring::compose(_("The sign-in window could not be shown (%1 ended with status %2)."),
                                  program_name, exit_code);
}

int exit_code_of(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    return -1;
}

bool is_executable_file(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// One start of the sign-in program. Its end is judged once both its exit and
// the end of its answer have been seen, so a line written just before the
// exit is never missed.
namespace {

// Runs in the child between fork and exec. An ignored signal stays ignored
// across exec: until the program has set up its window and its own handler,
// a wish to see the window cannot end it.
void ignore_bring_forward_until_ready(gpointer) { signal(sign_in_exit::bring_forward_signal, SIG_IGN); }

}  // namespace

struct SignInBrowser::Run {
    GPid pid = 0;
    // Never written: closing it tells the program to end its window.
    UniqueFd owner_input;
    Glib::RefPtr<Glib::IOChannel> answer_channel;
    sigc::connection answer_watch;
    sigc::connection child_watch;
    std::string answer;
    bool answer_done = false;
    // The program was asked to exchange the code itself ...
    bool exchange = false;
    // ... and said it has begun.
    bool exchanging = false;
    std::optional<int> exit_code;
    // One of the signals has been emitted for this start.
    bool settled = false;
};

SignInBrowser::SignInBrowser(std::string program) : m_program(std::move(program)) {}

SignInBrowser::~SignInBrowser()
{
    m_failure_report.disconnect();
    m_judge_later.disconnect();
    stop_quietly();
}

sigc::signal<void, const std::string&> SignInBrowser::signal_redirect_captured() { return m_signal_redirect_captured; }
sigc::signal<void, const std::string&> SignInBrowser::signal_exchange_started()
{
    return m_signal_exchange_started;
}
sigc::signal<void> SignInBrowser::signal_token_saved() { return m_signal_token_saved; }
sigc::signal<void, const std::string&> SignInBrowser::signal_exchange_failed() { return m_signal_exchange_failed; }
sigc::signal<void> SignInBrowser::signal_closed() { return m_signal_closed; }
sigc::signal<void, const std::string&> SignInBrowser::signal_failed() { return m_signal_failed; }

bool SignInBrowser::is_open() const { return m_run && !m_run->settled; }

void SignInBrowser::bring_forward()
{
    if (is_open() && !m_run->exit_code)
        ::kill(m_run->pid, sign_in_exit::bring_forward_signal);
}

std::string SignInBrowser::find_program()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return find_program(error ? std::string() : self.string());
}

std::string SignInBrowser::find_program(const std::string& running_program)
{
    const std::filesystem::path directory = std::filesystem::path(running_program).parent_path();
    const std::string installed = (directory / NIMBREL_SIGNIN_FROM_BINDIR).lexically_normal().string();
    if (is_executable_file(installed))
        return installed;
    const std::string beside = (directory / program_name).string();
    if (is_executable_file(beside))
        return beside;
    return installed;
}

void SignInBrowser::start(const std::string& url,
                          const std::optional<sign_in_conversation::ExchangeRequest>& exchange)
{
    stop_quietly();
    m_failure_report.disconnect();

    std::string program = m_program;
    std::string address = url;
    char* argv[] = {program.data(), address.data(), nullptr};
    // Its standard error is this program's own, for the log; standard input
    // and output are pipes of this object alone (close-on-exec on this side,
    // and GLib closes every other descriptor in the child).
    GPid pid = 0;
    int input_fd = -1;
    int answer_fd = -1;
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CLOEXEC_PIPES);
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, flags, &ignore_bring_forward_until_ready, nullptr, &pid,
                                  &input_fd, &answer_fd, nullptr, &error)) {
        std::cerr << "ERROR: Could not start " << m_program << ": " << error->message << std::endl;
        // TRANSLATORS: %1 is the sign-in program's path, %2 the system's reason.
        const std::string reason = Glib::ustring::compose(_("Could not start %1: %2"), m_program, error->message);
        g_error_free(error);
        report_failure_later(reason);
        return;
    }
    std::cout << "DEBUG: Sign-in window started (" << m_program << ", process " << pid << ")." << std::endl;

    m_run = std::make_unique<Run>();
    m_run->pid = pid;
    m_run->owner_input.reset(input_fd);
    // A fresh pipe takes a line this short whole, before the program reads it.
    m_run->exchange = exchange.has_value();
    if (exchange && !write_all(input_fd, sign_in_conversation::request_line(*exchange)))
        std::cerr << "ERROR: Could not hand the sign-in window its exchange." << std::endl;
    auto channel = Glib::IOChannel::create_from_fd(answer_fd);
    channel->set_close_on_unref(true);
    channel->set_encoding("");
    channel->set_buffered(false);
    channel->set_flags(channel->get_flags() | Glib::IO_FLAG_NONBLOCK);
    m_run->answer_channel = channel;
    m_run->answer_watch = Glib::signal_io().connect(sigc::mem_fun(*this, &SignInBrowser::on_output), channel,
                                                    Glib::IO_IN | Glib::IO_PRI | Glib::IO_HUP | Glib::IO_ERR);
    m_run->child_watch = Glib::signal_child_watch().connect([this](GPid, int status) { on_exit(status); }, pid);
}

void SignInBrowser::close()
{
    if (!is_open())
        return;
    m_run->settled = true;
    // Either ends the window: the program closes it when its input ends, and
    // a program that no longer looks at its input still hears the signal.
    m_run->owner_input.reset();
    if (!m_run->exit_code)
        ::kill(m_run->pid, SIGTERM);
    m_signal_closed.emit();
}

bool SignInBrowser::on_output(Glib::IOCondition condition)
{
    Run& run = *m_run;
    char buffer[4096];
    gsize count = 0;
    Glib::IOStatus status = Glib::IO_STATUS_EOF;
    if (condition & (Glib::IO_IN | Glib::IO_PRI)) {
        try {
            status = run.answer_channel->read(buffer, sizeof buffer, count);
        } catch (const Glib::Error& error) {
            std::cerr << "ERROR: Could not read the sign-in window's answer: " << error.what() << std::endl;
            status = Glib::IO_STATUS_ERROR;
        }
    }
    if (status == Glib::IO_STATUS_NORMAL || status == Glib::IO_STATUS_AGAIN) {
        run.answer.append(buffer, count);
        const bool has_line = run.answer.find('\n') != std::string::npos;
        if (run.answer.size() <= answer_limit) {
            // An exchange says two lines, a while apart: each is judged from
            // the main loop, and the reading goes on until the program ends.
            if (run.exchange) {
                if (has_line)
                    judge_again_later();
                return true;
            }
            // Without one, one line is all it ever says; what follows it is
            // not read.
            if (!has_line)
                return true;
        }
    }
    run.answer_done = true;
    run.answer_channel.reset();
    judge_when_done();
    // Nothing of this object from here on: a slot may have deleted it.
    return false;
}

void SignInBrowser::on_exit(int wait_status)
{
    g_spawn_close_pid(m_run->pid);
    m_run->exit_code = exit_code_of(wait_status);
    judge_when_done();
}

void SignInBrowser::judge_when_done()
{
    Run& run = *m_run;
    enum class Outcome { none, captured, closed, failed, exchange_started, token_saved, exchange_failed };
    Outcome outcome = Outcome::none;
    std::string text;
    const std::size_t end = run.answer.find('\n');
    const bool over = run.answer_done && run.exit_code;
    if (!run.settled && end != std::string::npos) {
        // Taken as soon as its line is complete: the page has gone, and the
        // sign-in goes on without waiting for the program to exit.
        const std::string line = run.answer.substr(0, end);
        run.answer.erase(0, end + 1);
        using Kind = sign_in_conversation::Answer::Kind;
        if (!run.exchange) {
            if (login::is_redirect(login::trim(line))) {
                outcome = Outcome::captured;
                text = login::trim(line);
            }
        } else if (auto answer = sign_in_conversation::parse_answer(line)) {
            if (answer->kind == Kind::exchanging && !run.exchanging) {
                run.exchanging = true;
                outcome = Outcome::exchange_started;
            } else if (answer->kind == Kind::token_saved) {
                outcome = Outcome::token_saved;
            } else if (answer->kind == Kind::exchange_failed) {
                outcome = Outcome::exchange_failed;
            }
            text = answer->text;
        }
        if (outcome == Outcome::none) {
            // Never shown or logged: whatever it is may carry a code all the
            // same (a bare redirect, when an exchange was asked for).
            std::cerr << "ERROR: The sign-in window answered something that is no answer of a sign-in." << std::endl;
            if (!run.exit_code)
                ::kill(run.pid, SIGTERM);
            outcome = Outcome::failed;
            text = _(no_answer_text);
        }
    } else if (!run.settled && over) {
        // Once the exchange has begun there is no window left to close.
        const bool closed = *run.exit_code == sign_in_exit::closed && !run.exchanging;
        outcome = closed ? Outcome::closed : Outcome::failed;
        text = failure_text(*run.exit_code);
    }
    if (outcome != Outcome::none && outcome != Outcome::exchange_started)
        run.settled = true;
    if (run.settled)
        run.answer.clear();
    // One signal per call: another line, or the end after the exchange's
    // first line, is judged from the main loop once this one's slots are done.
    const bool again = outcome == Outcome::exchange_started && (over || run.answer.find('\n') != std::string::npos);
    if (again)
        judge_again_later();
    else if (over)
        m_run.reset();

    // Only locals from here on: a slot may delete this object.
    switch (outcome) {
    case Outcome::none:
        return;
    case Outcome::captured:
        m_signal_redirect_captured.emit(text);
        return;
    case Outcome::closed:
        m_signal_closed.emit();
        return;
    case Outcome::failed:
        m_signal_failed.emit(text);
        return;
    case Outcome::exchange_started:
        m_signal_exchange_started.emit(text);
        return;
    case Outcome::token_saved:
        m_signal_token_saved.emit();
        return;
    case Outcome::exchange_failed:
        m_signal_exchange_failed.emit(text);
        return;
    }
}

void SignInBrowser::judge_again_later()
{
    if (m_judge_later.connected())
        return;
    m_judge_later = Glib::signal_idle().connect([this] {
        if (m_run)
            judge_when_done();
        return false;
    });
}

void SignInBrowser::report_failure_later(const std::string& reason)
{
    // From the main loop, as every other end is reported: the owner is not
    // in the middle of its start() call when it hears of it.
    m_failure_report = Glib::signal_idle().connect([this, reason] {
        m_signal_failed.emit(reason);
        return false;
    });
}

void SignInBrowser::stop_quietly()
{
    m_judge_later.disconnect();
    if (!m_run)
        return;
    m_run->answer_watch.disconnect();
    if (!m_run->exit_code) {
        m_run->child_watch.disconnect();
        ::kill(m_run->pid, SIGTERM);
        // Reaped once it has gone, so that no zombie outlives this object.
        Glib::signal_child_watch().connect([](GPid ended, int) { g_spawn_close_pid(ended); }, m_run->pid);
    }
    m_run.reset();
}

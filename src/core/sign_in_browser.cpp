#include "core/sign_in_browser.h"

#include "core/child_process.h"
#include "core/login_output.h"
#include "core/sign_in_exit.h"

#include <glib/gi18n.h>
#include <glibmm/main.h>
#include <glibmm/ustring.h>

#include <filesystem>
#include <glib.h>
#include <unistd.h>
#include <utility>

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

// write_line() adds the newline.
std::string request_without_newline(const sign_in_conversation::ExchangeRequest& exchange)
{
    std::string line = sign_in_conversation::request_line(exchange);
    line.pop_back();
    return line;
}

bool is_executable_file(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

// One start of the sign-in program. Its end is judged once the process has
// told its end (its exit and the end of its answer both seen), so a line
// written just before the exit is never missed.
struct SignInBrowser::Run {
    // Its standard input is never written but for an exchange's request:
    // closing it tells the program to end its window.
    std::shared_ptr<ChildProcess> process;
    std::string answer;
    // No more of the answer is taken: its one line came (without an
    // exchange), or it grew too long to be one.
    bool answer_done = false;
    // The program was asked to exchange the code itself ...
    bool exchange = false;
    // ... and said it has begun.
    bool exchanging = false;
    std::optional<ChildEnd> end;
    // One of the signals has been emitted for this start.
    bool settled = false;
};

SignInBrowser::SignInBrowser(std::string program) : m_program(std::move(program)) {}

SignInBrowser::~SignInBrowser()
{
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
    if (is_open())
        m_run->process->send_signal(sign_in_exit::bring_forward_signal);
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
                          const std::optional<sign_in_conversation::ExchangeRequest>& exchange,
                          const std::string& account_label)
{
    stop_quietly();

    ChildOptions options;
    // The address is one argument, never a shell's.
    options.argv = {m_program, url};
    if (!account_label.empty())
        options.argv.push_back(account_label);
    // A pipe of this object alone: the exchange's request, and its end
    // ends the window.
    options.keep_stdin = true;
    // Its complaints are for the log; its standard output is the answer.
    options.error_stream = ChildOptions::ErrorStream::inherited;
    // Until the program has set up its window and its own handler, a wish
    // to see the window cannot end it.
    options.ignored_signals = {sign_in_exit::bring_forward_signal};
    // A page whose program has gone has no one to sign in for.
    options.end_with_program = true;
    options.on_spawned = [this](pid_t pid) {
        g_debug("Sign-in window started (%s, process %d).", m_program.c_str(), static_cast<int>(pid));
    };

    m_run = std::make_unique<Run>();
    m_run->exchange = exchange.has_value();
    // The callbacks end with the process, which ends with its run.
    m_run->process = ChildProcess::start(
        std::move(options), [this](const std::string& chunk) { on_output(chunk); },
        [this](const ChildEnd& end) { on_end(end); });
    // A fresh pipe takes a line this short whole, before the program reads it.
    if (exchange && m_run->process->running() && !m_run->process->write_line(request_without_newline(*exchange)))
        g_warning("Could not hand the sign-in window its exchange.");
}

void SignInBrowser::close()
{
    // After its answer the program has nothing more to say: its input ends,
    // and it ends by itself (it may still be writing a token).
    if (m_run && m_run->settled)
        m_run->process->close_stdin();
    if (!is_open())
        return;
    m_run->settled = true;
    // Either ends the window: the program closes it when its input ends, and
    // a program that no longer looks at its input still hears the signal.
    m_run->process->close_stdin();
    m_run->process->stop();
    m_signal_closed.emit();
}

void SignInBrowser::on_output(const std::string& chunk)
{
    Run& run = *m_run;
    if (run.answer_done)
        return;
    run.answer.append(chunk);
    const bool has_line = run.answer.find('\n') != std::string::npos;
    if (run.answer.size() <= answer_limit) {
        // An exchange says two lines, a while apart: each is judged from
        // the main loop, and the reading goes on until the program ends.
        if (run.exchange) {
            if (has_line)
                judge_again_later();
            return;
        }
        // Without one, one line is all it ever says; what follows it is
        // not taken.
        if (!has_line)
            return;
    }
    run.answer_done = true;
    judge_when_done();
}

void SignInBrowser::on_end(const ChildEnd& end)
{
    if (!end.started)
        g_warning("Could not start %s: %s", m_program.c_str(), end.error.c_str());
    m_run->answer_done = true;
    m_run->end = end;
    judge_when_done();
}

void SignInBrowser::judge_when_done()
{
    Run& run = *m_run;
    enum class Outcome { none, captured, closed, failed, exchange_started, token_saved, exchange_failed };
    Outcome outcome = Outcome::none;
    std::string text;
    const std::size_t end = run.answer.find('\n');
    const bool over = run.end.has_value();
    if (!run.settled && over && !run.end->started) {
        outcome = Outcome::failed;
        // TRANSLATORS: %1 is the sign-in program's path, %2 the system's reason.
        text = Glib::ustring::compose(_("Could not start %1: %2"), m_program, run.end->error);
    } else if (!run.settled && end != std::string::npos) {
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
            g_warning("The sign-in window answered something that is no answer of a sign-in.");
            run.process->stop();
            outcome = Outcome::failed;
            text = _(no_answer_text);
        }
    } else if (!run.settled && over) {
        // Once the exchange has begun there is no window left to close.
        const bool closed = run.end->exit_code == sign_in_exit::closed && !run.exchanging;
        outcome = closed ? Outcome::closed : Outcome::failed;
        text = failure_text(run.end->exit_code);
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
        // Let go first: the judging may ask for another turn (a second line
        // read together with the first), which must not find this one.
        m_judge_later = sigc::connection();
        if (m_run)
            judge_when_done();
        return false;
    });
}

// The process goes with its run: ended (its group too) and reaped without a
// word to this object.
void SignInBrowser::stop_quietly()
{
    m_judge_later.disconnect();
    m_run.reset();
}

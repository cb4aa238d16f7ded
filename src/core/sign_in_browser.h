#pragma once

#include "core/sign_in_conversation.h"
#include "core/sign_in_exit.h"

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <memory>
#include <optional>
#include <string>

struct ChildEnd;

// The sign-in page, shown by a program of its own (nimbrel-signin), so that
// the program that asks for it never maps WebKit. Display-free: it starts the
// sign-in program on the authorize address (a ChildProcess: a group of its
// own, reaped, ended with its group), reads the one line it answers and says
// what became of the window. Exactly one of signal_redirect_captured(),
// signal_token_saved(), signal_exchange_failed(), signal_closed() and
// signal_failed() is emitted per start; signal_exchange_started() may come
// before the exchange's end.
class SignInBrowser {
public:
    // `program`: the sign-in program to run; by default find_program()'s.
    explicit SignInBrowser(std::string program = find_program());
    // Ends a window that still shows, without a signal.
    ~SignInBrowser();
    SignInBrowser(const SignInBrowser&) = delete;
    SignInBrowser& operator=(const SignInBrowser&) = delete;

    // Shows `url`; a window this object still shows is ended first, without
    // a signal. The address is one argument of the program, never a shell's.
    // With `exchange`, the program exchanges the code itself and says how it
    // went (the exchange signals); the request goes over its standard input.
    // A non-empty `account_label` is the program's second argument: its
    // window names the account it signs in.
    void start(const std::string& url,
               const std::optional<sign_in_conversation::ExchangeRequest>& exchange = std::nullopt,
               const std::string& account_label = {});
    // Ends the window as its close button does: signal_closed() is emitted
    // before this returns, unless a redirect or a failure was reported first;
    // after those, the program's input ends, and with it the program.
    void close();
    // A window was started and none of the signals has been emitted yet.
    bool is_open() const;
    // Asks the open window to come to the front (a second start of Nimbrel
    // wants to see it); it is the sign-in program's own window, so this
    // program cannot raise it itself.
    void bring_forward();

    // The redirect that carries the authorization code (or an error): the
    // window closed itself. The line is never logged.
    sigc::signal<void, const std::string&> signal_redirect_captured();
    // With an exchange: the page caught the redirect and has gone; the code
    // is being exchanged. The text is the redirect's address, without the
    // query that carries the code.
    sigc::signal<void, const std::string&> signal_exchange_started();
    // With an exchange: the token is in the client's token file.
    sigc::signal<void> signal_token_saved();
    // With an exchange: it failed; the text is for the user, tokens hidden.
    sigc::signal<void, const std::string&> signal_exchange_failed();
    // The window went without a redirect: closed by the user, or by close().
    sigc::signal<void> signal_closed();
    // The sign-in program could not be started or ended abnormally; the text
    // says why, for the user, and holds no address.
    sigc::signal<void, const std::string&> signal_failed();

    // The sign-in program that belongs to the running program: see below.
    static std::string find_program();
    // The installed sign-in program (libexec/nimbrel, found from where
    // `running_program` is, so any prefix works); else nimbrel-signin in the
    // same directory as `running_program`, as in a build tree. When neither
    // exists, the installed path, for the error to name.
    static std::string find_program(const std::string& running_program);

private:
    struct Run;

    void on_output(const std::string& chunk);
    void on_end(const ChildEnd& end);
    void judge_when_done();
    void judge_again_later();
    void stop_quietly();

    std::string m_program;
    std::unique_ptr<Run> m_run;
    sigc::connection m_judge_later;
    sigc::signal<void, const std::string&> m_signal_redirect_captured;
    sigc::signal<void, const std::string&> m_signal_exchange_started;
    sigc::signal<void> m_signal_token_saved;
    sigc::signal<void, const std::string&> m_signal_exchange_failed;
    sigc::signal<void> m_signal_closed;
    sigc::signal<void, const std::string&> m_signal_failed;
};

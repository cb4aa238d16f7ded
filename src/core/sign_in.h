#pragma once

#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <string>

#include "core/network_wait.h"
#include "core/sign_in_browser.h"

class ChildProcess;
class Client;
struct ChildEnd;

// What the sign-in asks to be shown, one step at a time.
struct SignInStep {
    enum class Kind {
        // `text` says what the sign-in does while no page shows ("Processing
        // login...", "Completing login, please wait...").
        progress,
        // The sign-in page shows `text` in a window of the sign-in program's
        // own: whatever stood for it until now can go.
        page_shown,
        // The sign-in service could not be reached; `text` is the client's
        // output. The sign-in tries again by itself when the network is back.
        offline,
        // A new try after the network came back (or the user asked) has begun.
        retrying,
        // The page went without a sign-in: the user closed it, or the client
        // it stood for ended. The user gave up.
        given_up,
        // `text` is the message for the "Login Error" dialog.
        failed,
        // The client's token is saved.
        succeeded,
    };
    Kind kind;
    std::string text;
};

// The whole sign-in with the client, display-free: starts the client's
// sign-in, finds the authorize address it prints (adding a PKCE challenge of
// the program's own when the client made none), shows it through the
// sign-in program (SignInBrowser), and either hears how the page exchanged
// the code with that challenge or hands the redirect the page caught to the
// client. It decides what comes next (success, one retry with --reauth,
// waiting for the network, failure) and announces each step; the windows
// only show what the steps ask for.
class SignIn {
public:
    explicit SignIn(Client& client, std::string sign_in_program = SignInBrowser::find_program());
    SignIn(Client& client, std::string sign_in_program, std::unique_ptr<NetworkWait> network_wait);
    ~SignIn();
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    // A sign-in the user asked for (with --reauth when the token was
    // refused); an earlier one still under way is abandoned.
    void start(bool reauth);
    // The user asked to try again after the service could not be reached.
    void try_again();
    // The user asked for the sign-in (its intent, from any surface): while
    // the sign-in waits for the network that is a try again, as the offline
    // window's Try Again; otherwise a start.
    void ask(bool reauth);
    // Given up by the program (it ends, the account goes): the page and the
    // client go, without a step.
    void cancel();
    // Put off by the user while it waits for the network (a further
    // account's offline window): it stops as cancel() does, and says it was
    // given up, so whoever waits for it (an account's addition) knows.
    void put_off();
    // An attempt's client runs (not while the sign-in waits for the network).
    bool under_way() const { return m_attempt != nullptr; }
    // Asks the page forward, if one shows: it is the sign-in program's own
    // window, which this program cannot raise. False when none shows.
    bool bring_page_forward();
    // The account's name for the page's title, asked as the page shows (""
    // or none: the page names no account).
    void set_account_label(std::function<std::string()> label) { m_account_label = std::move(label); }

    sigc::signal<void(const SignInStep&)>& signal_step() { return m_step; }

private:
    struct Attempt;
    void begin(bool reauth);
    void connect_page();
    void show_page(const std::string& url);
    void close_page();
    void on_output(const std::shared_ptr<Attempt>& attempt, const std::string& chunk);
    void on_end(const std::shared_ptr<Attempt>& attempt, const ChildEnd& end);
    void on_redirect_captured(const std::string& url);
    void on_exchange_started(const std::string& address);
    void on_token_saved();
    void on_page_closed();
    void succeed();
    void fail(const std::string& message);
    void give_up();
    void end_client(Attempt& attempt);
    void emit(SignInStep::Kind kind, const std::string& text = {});

    Client& m_client;
    SignInBrowser m_page;
    // The page is being closed by this object (the attempt is over), not
    // by the user.
    bool m_closing_page = false;
    std::unique_ptr<NetworkWait> m_network_wait;
    std::shared_ptr<Attempt> m_attempt;
    bool m_last_reauth = false;
    std::function<std::string()> m_account_label;
    sigc::signal<void(const SignInStep&)> m_step;
};

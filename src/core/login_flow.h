#pragma once

#include <sigc++/signal.h>

#include <memory>
#include <string>

#include "core/network_wait.h"

class ChildProcess;
class Client;
struct ChildEnd;

// One sign-in with the client: starts the client's sign-in, finds the
// authorize address it prints (adding a PKCE challenge of the program's own),
// takes the redirect the sign-in page caught, and either exchanges the code
// itself or hands the redirect to the client. It decides what comes next
// (success, one retry with --reauth, failure) and says so through signals;
// the windows that show each step only observe it.
class LoginFlow {
public:
    explicit LoginFlow(Client& client);
    LoginFlow(Client& client, std::unique_ptr<NetworkWait> network_wait);
    ~LoginFlow();
    LoginFlow(const LoginFlow&) = delete;
    LoginFlow& operator=(const LoginFlow&) = delete;

    // A new attempt; an earlier one still under way is abandoned.
    void start(bool reauth);
    // The sign-in page caught the redirect that carries the code.
    void redirect_captured(const std::string& url);
    // The user closed the sign-in page before signing in.
    void cancel();
    // The user asked to try again after the service could not be reached.
    void try_again();
    bool under_way() const { return m_attempt != nullptr; }

    // The address to show in the sign-in page.
    sigc::signal<void(const std::string&)>& signal_show_url() { return m_show_url; }
    // A text for the progress window ("Completing login, please wait...").
    sigc::signal<void(const std::string&)>& signal_progress() { return m_progress; }
    sigc::signal<void()>& signal_succeeded() { return m_succeeded; }
    // The message for the "Login Error" dialog.
    sigc::signal<void(const std::string&)>& signal_failed() { return m_failed; }
    // The sign-in service could not be reached: the client's output. The
    // flow tries again by itself when the network comes back.
    sigc::signal<void(const std::string&)>& signal_offline() { return m_offline; }
    // The client ended while its address was showing and before any
    // redirect: the page goes with it, and that counts as giving up.
    sigc::signal<void()>& signal_abandoned() { return m_abandoned; }
    // A new try after the network came back (or the user asked) has begun.
    sigc::signal<void()>& signal_retrying() { return m_retrying; }

private:
    struct Attempt;
    void on_output(const std::shared_ptr<Attempt>& attempt, const std::string& chunk);
    void on_end(const std::shared_ptr<Attempt>& attempt, const ChildEnd& end);
    void exchange_code(const std::shared_ptr<Attempt>& attempt, const std::string& uri);
    void on_token_saved(const std::shared_ptr<Attempt>& attempt);
    void succeed();
    void fail(const std::string& message);
    void end_client(Attempt& attempt);

    Client& m_client;
    std::unique_ptr<NetworkWait> m_network_wait;
    std::shared_ptr<Attempt> m_attempt;
    bool m_last_reauth = false;
    sigc::signal<void(const std::string&)> m_show_url;
    sigc::signal<void(const std::string&)> m_progress;
    sigc::signal<void()> m_succeeded;
    sigc::signal<void(const std::string&)> m_failed;
    sigc::signal<void(const std::string&)> m_offline;
    sigc::signal<void()> m_retrying;
    sigc::signal<void()> m_abandoned;
};

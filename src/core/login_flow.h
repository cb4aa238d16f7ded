#pragma once

#include <sigc++/signal.h>

#include <memory>
#include <string>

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
    ~LoginFlow();
    LoginFlow(const LoginFlow&) = delete;
    LoginFlow& operator=(const LoginFlow&) = delete;

    // A new attempt; an earlier one still under way is abandoned.
    void start(bool reauth);
    // The sign-in page caught the redirect that carries the code.
    void redirect_captured(const std::string& url);
    // The user closed the sign-in page before signing in.
    void cancel();
    bool under_way() const { return m_attempt != nullptr; }

    // The address to show in the sign-in page.
    sigc::signal<void(const std::string&)>& signal_show_url() { return m_show_url; }
    // A text for the progress window ("Completing login, please wait...").
    sigc::signal<void(const std::string&)>& signal_progress() { return m_progress; }
    sigc::signal<void()>& signal_succeeded() { return m_succeeded; }
    // The message for the "Login Error" dialog.
    sigc::signal<void(const std::string&)>& signal_failed() { return m_failed; }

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
    std::shared_ptr<Attempt> m_attempt;
    sigc::signal<void(const std::string&)> m_show_url;
    sigc::signal<void(const std::string&)> m_progress;
    sigc::signal<void()> m_succeeded;
    sigc::signal<void(const std::string&)> m_failed;
};

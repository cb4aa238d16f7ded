#include "core/sign_in.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <glibmm/ustring.h>


#include "core/child_process.h"
#include "core/client.h"
#include "core/client_files.h"
#include "core/client_line.h"
#include "core/login_output.h"
#include "core/output_tail.h"
#include "core/pkce.h"

namespace {

constexpr const char* kProcessingText = N_("Processing login...");
constexpr const char* kCompletingText = N_("Completing login, please wait...");
constexpr const char* kFinalizingText = N_("Finalizing login, please wait...");
constexpr const char* kNoPageText = N_("Could not show the sign-in page.");

}  // namespace

// One attempt: its client, what the client printed, and the PKCE half the
// program keeps for the sign-in page's code exchange.
struct SignIn::Attempt {
    bool reauth = false;
    // A client that prints without end must not take the memory with it:
    // its last words decide, and the address comes early.
    OutputTail output;
    bool url_found = false;
    bool redirect_captured = false;
    // The sign-in page saved the token and the client was ended: its end is
    // no failure.
    bool token_saved = false;
    std::string code_verifier;
    std::string client_id;
    std::string redirect_uri;
    std::shared_ptr<ChildProcess> process;
};

SignIn::SignIn(Client& client, std::string sign_in_program)
    : SignIn(client, std::move(sign_in_program), std::make_unique<NetworkWait>(NetworkAvailability::system()))
{
}

SignIn::SignIn(Client& client, std::string sign_in_program, std::unique_ptr<NetworkWait> network_wait)
    : m_client(client), m_page(std::move(sign_in_program)), m_network_wait(std::move(network_wait))
{
    m_network_wait->signal_retry().connect([this] {
        if (m_attempt)
            return;
        g_debug("Trying the sign-in service again.");
        begin(m_last_reauth);
        emit(SignInStep::Kind::retrying);
    });
    connect_page();
}

SignIn::~SignIn()
{
    if (m_attempt)
        end_client(*m_attempt);
}

void SignIn::connect_page()
{
    m_page.signal_redirect_captured().connect(sigc::mem_fun(*this, &SignIn::on_redirect_captured));
    // With the program's own challenge the page exchanges the code itself,
    // so that this process never maps the HTTP and TLS libraries.
    m_page.signal_exchange_started().connect(sigc::mem_fun(*this, &SignIn::on_exchange_started));
    m_page.signal_token_saved().connect(sigc::mem_fun(*this, &SignIn::on_token_saved));
    m_page.signal_exchange_failed().connect([this](const std::string& message) {
        if (m_attempt)
            fail(message);
    });
    m_page.signal_closed().connect(sigc::mem_fun(*this, &SignIn::on_page_closed));
    // No page to sign in with: the attempt is over, and the client waiting
    // for a redirect with it.
    m_page.signal_failed().connect([this](const std::string& reason) {
        if (m_attempt)
            fail(_(kNoPageText) + std::string("\n\n") + reason);
    });
}

void SignIn::start(bool reauth)
{
    // The progress window comes first, before the client has said anything.
    emit(SignInStep::Kind::progress, _(kProcessingText));
    begin(reauth);
}

void SignIn::begin(bool reauth)
{
    if (m_attempt)
        end_client(*m_attempt);
    // A page of an earlier attempt goes with it, quietly.
    close_page();
    m_network_wait->cancel();
    m_last_reauth = reauth;
    auto attempt = std::make_shared<Attempt>();
    attempt->reauth = reauth;
    m_attempt = attempt;

    // Held weakly: the attempt owns the process, which owns the callbacks.
    std::weak_ptr<Attempt> weak = attempt;
    attempt->process = m_client.start_login(
        reauth,
        [this, weak](const std::string& chunk) {
            if (auto attempt = weak.lock())
                on_output(attempt, chunk);
        },
        [this, weak](const ChildEnd& end) {
            if (auto attempt = weak.lock())
                on_end(attempt, end);
        });
}

void SignIn::on_output(const std::shared_ptr<Attempt>& attempt, const std::string& chunk)
{
    // A client of an older attempt must not mix its words into this one's.
    if (attempt != m_attempt)
        return;
    attempt->output.append(chunk);
    if (attempt->url_found)
        return;
    std::optional<std::string> found = login::find_authorize_url(attempt->output.text());
    if (!found)
        return;
    attempt->url_found = true;
    g_debug("Authentication URL detected in CLI output.");
    std::string url = *found;
    if (!login::has_code_challenge(url)) {
        attempt->code_verifier = pkce::generate_verifier();
        url = login::with_code_challenge(url, pkce::compute_challenge(attempt->code_verifier));
        attempt->client_id = login::extract_url_param(url, "client_id");
        attempt->redirect_uri = login::extract_url_param(url, "redirect_uri");
    }
    show_page(url);
}

// The page shows in a program of its own, so that this one never maps
// WebKit. With the program's own challenge the page is handed what it
// needs to exchange the code itself (the client's own challenge is
// finished by the client).
void SignIn::show_page(const std::string& url)
{
    std::optional<sign_in_conversation::ExchangeRequest> exchange;
    if (!m_attempt->code_verifier.empty())
        exchange = sign_in_conversation::ExchangeRequest{m_attempt->code_verifier, m_attempt->client_id,
                                                         m_attempt->redirect_uri, m_client.config_dir()};
    m_page.start(url, exchange, m_account_label ? m_account_label() : std::string());
    emit(SignInStep::Kind::page_shown, url);
}

bool SignIn::bring_page_forward()
{
    if (!m_page.is_open())
        return false;
    m_page.bring_forward();
    return true;
}

void SignIn::close_page()
{
    m_closing_page = true;
    m_page.close();
    m_closing_page = false;
}

void SignIn::on_redirect_captured(const std::string& url)
{
    auto attempt = m_attempt;
    if (!attempt || attempt->redirect_captured)
        return;
    attempt->redirect_captured = true;
    const std::string uri = login::trim(url);
    g_debug("Captured Redirect URI: %s", login::without_query(uri).c_str());
    emit(SignInStep::Kind::progress, _(kFinalizingText));
    g_debug("Sending Redirect URI to CLI stdin.");
    if (!attempt->process->write_line(uri))
        g_warning("Could not send the redirect URI to the client");
}

void SignIn::on_exchange_started(const std::string& address)
{
    auto attempt = m_attempt;
    if (!attempt || attempt->redirect_captured)
        return;
    attempt->redirect_captured = true;
    g_debug("Captured Redirect URI: %s", login::without_query(address).c_str());
    emit(SignInStep::Kind::progress, _(kCompletingText));
}

void SignIn::on_token_saved()
{
    if (!m_attempt)
        return;
    m_attempt->token_saved = true;
    // The client still waits for a redirect it will never get.
    end_client(*m_attempt);
    succeed();
}

void SignIn::on_page_closed()
{
    if (m_closing_page || !m_attempt)
        return;
    g_debug("The sign-in window was closed before signing in.");
    end_client(*m_attempt);
    give_up();
}

void SignIn::on_end(const std::shared_ptr<Attempt>& attempt, const ChildEnd& end)
{
    if (attempt != m_attempt || attempt->token_saved)
        return;
    if (!end.started) {
        g_warning("Could not start the client: %s", end.error.c_str());
        // TRANSLATORS: %1 is the system's reason.
        fail(Glib::ustring::compose(_("Login failed.\n\nThe OneDrive client could not be started: %1"), end.error));
        return;
    }
    if (end.exit_code == 0 && client_files::token_file_readable(m_client.config_dir())) {
        succeed();
        return;
    }
    // The page goes with the client it stood for, and that counts as
    // giving up.
    if (attempt->url_found && !attempt->redirect_captured) {
        g_debug("The client ended while the sign-in page showed.");
        give_up();
        return;
    }
    // Offline is no failure of the sign-in: it waits for the network.
    const std::string output = attempt->output.text();
    if (end.exit_code != 0 && is_network_end(output)) {
        g_debug("The sign-in service cannot be reached; waiting for the network.");
        close_page();
        m_attempt.reset();
        emit(SignInStep::Kind::offline, output);
        m_network_wait->begin();
        return;
    }
    if (!attempt->reauth &&
        (login::asks_for_reauth(output) || Client::rejects_display_quota(output))) {
        g_debug("Login failed with reauth requirement. Retrying with --reauth...");
        begin(true);
        return;
    }
    // TRANSLATORS: %1 is the client's exit code; its output follows as it wrote it.
    fail(Glib::ustring::compose(_("Login failed.\n\nExit Code: %1\n\nClient Output:\n"), end.exit_code) +
         output);
}

void SignIn::try_again()
{
    begin(m_last_reauth);
    emit(SignInStep::Kind::retrying);
}

void SignIn::ask(bool reauth)
{
    if (m_network_wait->waiting())
        try_again();
    else
        start(reauth);
}

void SignIn::cancel()
{
    m_network_wait->cancel();
    close_page();
    if (!m_attempt)
        return;
    end_client(*m_attempt);
    m_attempt.reset();
}

void SignIn::put_off()
{
    cancel();
    emit(SignInStep::Kind::given_up);
}

// Every end of an attempt closes its page and lets go of it before the
// step is announced: whoever hears it finds no sign-in under way.
void SignIn::succeed()
{
    close_page();
    m_attempt.reset();
    emit(SignInStep::Kind::succeeded);
}

void SignIn::fail(const std::string& message)
{
    close_page();
    if (m_attempt)
        end_client(*m_attempt);
    m_attempt.reset();
    emit(SignInStep::Kind::failed, message);
}

void SignIn::give_up()
{
    close_page();
    m_attempt.reset();
    emit(SignInStep::Kind::given_up);
}

void SignIn::end_client(Attempt& attempt)
{
    if (attempt.process)
        attempt.process->stop();
}

void SignIn::emit(SignInStep::Kind kind, const std::string& text) { m_step.emit(SignInStep{kind, text}); }

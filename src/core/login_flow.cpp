#include "core/login_flow.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <glibmm/ustring.h>

#include <iostream>

#include "core/child_process.h"
#include "core/client.h"
#include "core/client_files.h"
#include "core/client_line.h"
#include "core/login_output.h"
#include "core/output_tail.h"
#include "core/pkce.h"

namespace {

constexpr const char* kCompletingText = N_("Completing login, please wait...");
constexpr const char* kFinalizingText = N_("Finalizing login, please wait...");
constexpr const char* kNoAnswerMessage = N_("The sign-in window gave no answer.");

}  // namespace

// One attempt: its client, what the client printed, and the PKCE half the
// program keeps for the sign-in page's code exchange.
struct LoginFlow::Attempt {
    bool reauth = false;
    // A client that prints without end must not take the memory with it:
    // its last words decide, and the address comes early.
    OutputTail output;
    bool url_found = false;
    // Set by whichever of redirect_captured() and exchange_started() comes first; both ignore
    // later calls, and on_end() no longer takes the client's end for giving up.
    bool redirect_captured = false;
    // The sign-in page saved the token and the client was ended: its end is
    // no failure.
    bool token_saved = false;
    // Empty when the client's address already carried a challenge; the redirect then goes back to
    // the client, which holds the matching verifier.
    std::string code_verifier;
    std::string client_id;
    std::string redirect_uri;
    std::shared_ptr<ChildProcess> process;
};

LoginFlow::LoginFlow(Client& client)
    : LoginFlow(client, std::make_unique<NetworkWait>(NetworkAvailability::system()))
{
}

LoginFlow::LoginFlow(Client& client, std::unique_ptr<NetworkWait> network_wait)
    : m_client(client), m_network_wait(std::move(network_wait))
{
    m_network_wait->signal_retry().connect([this] {
        if (m_attempt)
            return;
        std::cout << "DEBUG: Trying the sign-in service again." << std::endl;
        start(m_last_reauth);
        m_retrying.emit();
    });
}

LoginFlow::~LoginFlow()
{
    // The client's callbacks carry a plain pointer to this flow, so the process is stopped before
    // the flow goes.
    if (m_attempt)
        end_client(*m_attempt);
}

void LoginFlow::start(bool reauth)
{
    if (m_attempt)
        end_client(*m_attempt);
    // A wait left running could fire later and start another attempt after this one has ended.
    m_network_wait->cancel();
    m_last_reauth = reauth;
    auto attempt = std::make_shared<Attempt>();
    attempt->reauth = reauth;
    // Set before the launch, so a callback that comes during start_login() already counts as
    // current.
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

void LoginFlow::on_output(const std::shared_ptr<Attempt>& attempt, const std::string& chunk)
{
    std::cout << "[CLI Output]: " << chunk;
    if (chunk.empty() || chunk.back() != '\n')
        std::cout << '\n';
    std::cout << std::flush;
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
    std::cout << "DEBUG: Authentication URL detected in CLI output." << std::endl;
    std::string url = *found;
    if (!login::has_code_challenge(url)) {
        attempt->code_verifier = pkce::generate_verifier();
        url = login::with_code_challenge(url, pkce::compute_challenge(attempt->code_verifier));
        attempt->client_id = login::extract_url_param(url, "client_id");
        attempt->redirect_uri = login::extract_url_param(url, "redirect_uri");
        std::cout << "DEBUG: PKCE added to authorize URL." << std::endl;
    }
    m_show_url.emit(url);
}

std::optional<sign_in_conversation::ExchangeRequest> LoginFlow::own_exchange() const
{
    if (!m_attempt || m_attempt->code_verifier.empty())
        return std::nullopt;
    return sign_in_conversation::ExchangeRequest{m_attempt->code_verifier, m_attempt->client_id,
                                                 m_attempt->redirect_uri};
}

void LoginFlow::redirect_captured(const std::string& url)
{
    // This copy keeps the attempt alive if a listener of m_progress calls cancel(), since the
    // process is used after that signal.
    auto attempt = m_attempt;
    if (!attempt || attempt->redirect_captured)
        return;
    attempt->redirect_captured = true;
    const std::string uri = login::trim(url);
    // The query carries the authorization code, so only the part before "?" is logged.
    std::cout << "DEBUG: Captured Redirect URI: " << login::without_query(uri) << std::endl;
    if (!attempt->code_verifier.empty()) {
        // The client cannot finish a challenge it never made: only the page
        // that was handed the verifier could have.
        std::cerr << "ERROR: The sign-in window answered a redirect instead of exchanging its code." << std::endl;
        fail(_(kNoAnswerMessage));
        return;
    }
    m_progress.emit(_(kFinalizingText));
    std::cout << "DEBUG: Sending Redirect URI to CLI stdin." << std::endl;
    if (!attempt->process->write_line(uri))
        std::cerr << "ERROR: Could not send the redirect URI to the client" << std::endl;
}

void LoginFlow::exchange_started(const std::string& address)
{
    auto attempt = m_attempt;
    if (!attempt || attempt->redirect_captured)
        return;
    attempt->redirect_captured = true;
    std::cout << "DEBUG: Captured Redirect URI: " << login::without_query(address) << std::endl;
    std::cout << "DEBUG: Using GUI PKCE token exchange." << std::endl;
    m_progress.emit(_(kCompletingText));
}

void LoginFlow::token_saved()
{
    if (!m_attempt)
        return;
    // Set before the client is stopped, so that on_end() ignores the end this causes.
    m_attempt->token_saved = true;
    // The client still waits for a redirect it will never get.
    end_client(*m_attempt);
    succeed();
}

void LoginFlow::exchange_failed(const std::string& message)
{
    // An answer that arrives after cancel() finds no attempt and is dropped.
    if (m_attempt)
        fail(message);
}

void LoginFlow::on_end(const std::shared_ptr<Attempt>& attempt, const ChildEnd& end)
{
    if (attempt != m_attempt || attempt->token_saved)
        return;
    if (!end.started) {
        std::cerr << "ERROR: Could not start the client: " << end.error << std::endl;
        // TRANSLATORS: %1 is the system's reason.
        fail(Glib::ustring::compose(_("Login failed.\n\nThe OneDrive client could not be started: %1"), end.error));
        return;
    }
    if (end.exit_code == 0 && client_files::token_file_readable()) {
        succeed();
        return;
    }
    if (attempt->url_found && !attempt->redirect_captured) {
        std::cout << "DEBUG: The client ended while the sign-in page showed." << std::endl;
        m_attempt.reset();
        m_abandoned.emit();
        return;
    }
    // Offline is no failure of the sign-in: it waits for the network.
    const std::string output = attempt->output.text();
    if (end.exit_code != 0 && is_network_end(output)) {
        std::cout << "DEBUG: The sign-in service cannot be reached; waiting for the network." << std::endl;
        m_attempt.reset();
        m_offline.emit(output);
        m_network_wait->begin();
        return;
    }
    if (!attempt->reauth &&
        (login::asks_for_reauth(output) || Client::rejects_display_quota(output))) {
        std::cout << "DEBUG: Login failed with reauth requirement. Retrying with --reauth..." << std::endl;
        start(true);
        return;
    }
    // TRANSLATORS: %1 is the client's exit code; its output follows as it wrote it.
    fail(Glib::ustring::compose(_("Login failed.\n\nExit Code: %1\n\nClient Output:\n"), end.exit_code) +
         output);
}

void LoginFlow::try_again()
{
    start(m_last_reauth);
    m_retrying.emit();
}

void LoginFlow::cancel()
{
    // Needed even with no attempt, because while offline only the wait is active. No signal is
    // emitted for a cancel.
    m_network_wait->cancel();
    if (!m_attempt)
        return;
    end_client(*m_attempt);
    m_attempt.reset();
}

void LoginFlow::succeed()
{
    // Dropped before the signal, here and in fail(), so a listener that calls start() keeps its
    // new attempt.
    m_attempt.reset();
    m_succeeded.emit();
}

void LoginFlow::fail(const std::string& message)
{
    if (m_attempt)
        end_client(*m_attempt);
    m_attempt.reset();
    m_failed.emit(message);
}

void LoginFlow::end_client(Attempt& attempt)
{
    // The process is null until start_login() has returned.
    if (attempt.process)
        attempt.process->stop();
}

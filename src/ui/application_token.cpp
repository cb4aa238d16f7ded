#include "ui/application.h"

#include "core/login_output.h"
#include "core/main_loop_task.h"
#include "core/pkce.h"
#include "core/token_exchange.h"

#include <glib.h>

#include <functional>
#include <iostream>
#include <thread>

namespace {

constexpr char missing_code_message[] = "Could not extract authorization code from redirect URL.";

// The outcomes arrive as one-shot idle callbacks on the main loop.
void run_when_idle(std::function<void()> work) { post_to_main_loop(std::move(work), G_PRIORITY_DEFAULT_IDLE); }

}  // namespace

std::string Application::generate_pkce_verifier() { return pkce::generate_verifier(); }

std::string Application::compute_pkce_challenge(const std::string& verifier)
{
    return pkce::compute_challenge(verifier);
}

std::string Application::extract_url_param(const std::string& url, const std::string& name)
{
    return login::extract_url_param(url, name);
}

void Application::do_token_exchange(const std::string& redirect_url, int login_instance)
{
    std::string code = extract_url_param(redirect_url, "code");
    if (code.empty()) {
        run_when_idle([this] { fail_login(missing_code_message); });
        return;
    }
    token_exchange::Request request{code, m_code_verifier, m_client_id, m_redirect_uri};
    // The request blocks until the identity platform answers, so it runs on a
    // thread of its own; the thread owns copies and hands back only the outcome.
    std::thread([this, request, login_instance] {
        token_exchange::Outcome outcome = token_exchange::exchange_code(login::token_endpoint(), request);
        if (outcome.token_saved)
            run_when_idle([this, login_instance] { on_token_saved(login_instance); });
        else
            run_when_idle([this, message = token_exchange::failure_message(outcome)] { fail_login(message); });
    }).detach();
}

void Application::on_token_saved(int login_instance)
{
    // A newer attempt owns the screen now; the token file is written anyway.
    if (login_instance != m_login_instance)
        return;
    m_gui_token_saved = true;
    // The client is still waiting for a redirect it will never get.
    terminate_login_client();
    on_login_successful();
}

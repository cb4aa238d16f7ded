/*
 * Implements an empty sign-in window: loading a URL does nothing, and both policy handlers return
 * TRUE, which tells WebKit that the decision has been handled.
 */
#include "ui/oauth_window.h"

// Placeholder until the sign-in window lands.
OAuthWindow::OAuthWindow() = default;

OAuthWindow::~OAuthWindow() = default;

void OAuthWindow::load_url(const std::string&) {}

sigc::signal<void, const std::string&> OAuthWindow::signal_url_captured() { return m_signal_url_captured; }

gboolean OAuthWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, void*)
{
    return TRUE;
}

gboolean OAuthWindow::handle_decide_policy(WebKitPolicyDecision*) { return TRUE; }

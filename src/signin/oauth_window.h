#pragma once

#include <gtkmm/window.h>
#include <webkit2/webkit2.h>

#include <string>

// The sign-in browser: shows the identity platform's pages and hands the
// redirect that carries the authorization code to its owner, never loading it.
class OAuthWindow : public Gtk::Window {
public:
    OAuthWindow();
    ~OAuthWindow() override;

    void load_url(const std::string& url);
    // The account the page signs in, in the title ("" names none).
    void set_account(const std::string& account);
    sigc::signal<void, const std::string&> signal_url_captured();

    static gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, void* user_data);
    gboolean handle_decide_policy(WebKitPolicyDecision* decision);

private:
    WebKitWebView* m_web_view = nullptr;
    sigc::signal<void, const std::string&> m_signal_url_captured;
};

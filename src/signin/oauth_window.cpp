#include "signin/oauth_window.h"

#include "core/account_entry.h"
#include "core/login_output.h"

#include <glib/gi18n.h>

namespace {

constexpr const char* window_title = N_("OneDrive Login");

}  // namespace

OAuthWindow::OAuthWindow()
{
    set_title(_(window_title));
    set_default_size(800, 600);
    set_position(Gtk::WIN_POS_CENTER);

    // Ephemeral: every sign-in starts with no cookies, cache or stored logins
    // and leaves none behind. The view keeps the context and manager alive.
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    m_web_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    g_object_unref(data_manager);
    // A sign-in page needs no GPU compositing. Without a GPU the GL driver
    // is Mesa's llvmpipe, a thread per core started in this process for a
    // login form, and torn down by the driver while the program exits.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(m_web_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    gtk_container_add(GTK_CONTAINER(gobj()), GTK_WIDGET(m_web_view));
    gtk_widget_show(GTK_WIDGET(m_web_view));
    g_signal_connect(m_web_view, "decide-policy", G_CALLBACK(&OAuthWindow::on_decide_policy), this);

    show_all_children();
    show();
}

OAuthWindow::~OAuthWindow()
{
    if (m_web_view)
        g_signal_handlers_disconnect_by_data(m_web_view, this);
}

void OAuthWindow::set_account(const std::string& account) { set_title(title_for_account(_(window_title), account)); }

void OAuthWindow::load_url(const std::string& url) { webkit_web_view_load_uri(m_web_view, url.c_str()); }

sigc::signal<void, const std::string&> OAuthWindow::signal_url_captured() { return m_signal_url_captured; }

gboolean OAuthWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       void* user_data)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    return static_cast<OAuthWindow*>(user_data)->handle_decide_policy(decision);
}

gboolean OAuthWindow::handle_decide_policy(WebKitPolicyDecision* decision)
{
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const gchar* raw_uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string uri = raw_uri ? raw_uri : "";

    if (!login::is_redirect(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    const std::string captured = login::trim(uri);
    g_debug("Captured valid Redirect URI: %s", login::without_query(captured).c_str());
    m_signal_url_captured.emit(captured);
    hide();
    // The redirect page itself is never loaded: the code stays with the program.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

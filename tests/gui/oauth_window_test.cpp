#include "signin/oauth_window.h"

#include "support/test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <map>
#include <vector>

namespace {

// The bare address, without a query. Tests append one: with "code" or "error" it must be captured,
// with "state" alone it must be loaded.
constexpr char redirect[] = "https://login.microsoftonline.com/common/oauth2/nativeclient";

// Pages on loopback: "/to?url=..." redirects to the given URL, "/set" sets a
// cookie, anything else is a plain page. Every request is recorded with the
// cookies it carried.
class LoopbackSite {
public:
    LoopbackSite()
    {
        m_server = soup_server_new(nullptr, nullptr);
        // A null path makes this the handler for every path. It gets a raw pointer to this object,
        // so the object must stay at its address while the server lives.
        soup_server_add_handler(m_server, nullptr, &LoopbackSite::handle, this, nullptr);
        m_port = test_support::listen_on_loopback(m_server);
    }
    ~LoopbackSite() { g_object_unref(m_server); }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::string redirect_to(const std::string& target) const
    {
        // Escaping the target keeps its own "&" from splitting the outer query: "?code=1&state=x"
        // travels as "%3Fcode%3D1%26state%3Dx" and reaches the handler as one "url" value.
        char* escaped = g_uri_escape_string(target.c_str(), nullptr, FALSE);
        std::string result = url("/to?url=") + escaped;
        g_free(escaped);
        return result;
    }

    std::vector<std::string> paths;
    std::map<std::string, std::string> cookies;  // path -> Cookie header

private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data)
    {
        auto* self = static_cast<LoopbackSite*>(data);
        // The path comes without its query, so "/page?next=..." is recorded as "/page".
        self->paths.push_back(path);
        const char* cookie = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Cookie");
        // A request without cookies is stored as an empty string, and a repeated path keeps the
        // cookies of its latest request.
        self->cookies[path] = cookie ? cookie : "";
        SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
        if (std::string(path) == "/to" && query) {
            soup_server_message_set_redirect(message, 302,
                                             static_cast<const char*>(g_hash_table_lookup(query, "url")));
            return;
        }
        // No expiry makes this a session cookie, and the root path has it sent to later pages such
        // as "/check-first". The request then goes on to the plain page below.
        if (std::string(path) == "/set")
            soup_message_headers_append(response, "Set-Cookie", "sid=signed-in; Path=/");
        static const char page[] = "<html><body>page</body></html>";
        soup_server_message_set_status(message, 200, nullptr);
        // Static memory is not copied by libsoup, so the page must outlive the response. The size
        // leaves out the terminating zero byte.
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page, sizeof page - 1);
    }

    SoupServer* m_server = nullptr;
    int m_port = 0;
};

// A sign-in window whose view can reach loopback only: everything else goes
// to a proxy on a closed loopback port, so a navigation that is wrongly let
// through fails here instead of leaving the machine.
struct Window {
    Window()
    {
        auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window.gobj())));
        WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
        // Hosts in this null-terminated list bypass the proxy, which lets the view reach the
        // loopback server directly.
        const char* direct[] = {"127.0.0.1", nullptr};
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", direct);
        webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
        // The plus sign turns the lambda into a function pointer, as the C callback needs. It can
        // capture nothing, so the object arrives as user data. WebKit reports a load as finished
        // after a failure too, so failed loads count here as well.
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 ++static_cast<Window*>(self)->loads_finished;
                         }),
                         this);
        window.signal_url_captured().connect([this](const std::string& uri) {
            captured.push_back(uri);
            // Visibility is sampled inside the handler, because the window may already be hidden
            // by the time a test looks.
            visible_while_emitting = window.get_visible();
        });
    }

    void load_and_wait(const std::string& url)
    {
        // Waiting for the count to pass its old value keeps an earlier load from ending the wait:
        // with one load done, the second wait needs a count of 2. A failed assertion leaves this
        // helper but not the calling test.
        int before = loads_finished;
        window.load_url(url);
        ASSERT_TRUE(test_support::run_main_loop_until([&] { return loads_finished > before; }, 60000)) << url;
    }

    OAuthWindow window;
    std::vector<std::string> captured;
    bool visible_while_emitting = false;
    int loads_finished = 0;
};

TEST(OAuthWindow, IsShownWithItsTitle)
{
    Window w;
    EXPECT_TRUE(w.window.get_visible());
    EXPECT_EQ(w.window.get_title(), "OneDrive Login");
}

TEST(OAuthWindow, CapturesTheRedirectWithoutLoadingIt)
{
    struct {
        const char* name;
        std::string target;
    } cases[] = {{"code", std::string(redirect) + "?code=M.C1_secret-code&state=x"},
                 {"error", std::string(redirect) + "?error=access_denied&error_description=denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackSite site;
        Window w;
        test_support::LogCapture log;
        w.window.load_url(site.redirect_to(c.target));
        bool got = test_support::run_main_loop_until([&] { return !w.captured.empty(); }, 60000);
        // Let a wrongly followed redirect have its chance to show up.
        test_support::run_main_loop_until([] { return false; }, 300);
        const std::string printed = log.text();
        ASSERT_TRUE(got);
        EXPECT_EQ(w.captured, std::vector<std::string>{c.target});
        EXPECT_TRUE(w.visible_while_emitting) << "the owner hears of the capture before the window hides";
        EXPECT_FALSE(w.window.get_visible());
        EXPECT_EQ(printed, std::string("DEBUG: Captured valid Redirect URI: ") + redirect + "\n");
        auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w.window.gobj())));
        const char* shown = webkit_web_view_get_uri(view);
        EXPECT_NE(std::string(shown ? shown : ""), c.target) << "the redirect page was loaded";
    }
}

TEST(OAuthWindow, LetsOtherPagesLoad)
{
    LoopbackSite site;
    Window w;
    // The redirect address inside another page's query is no redirect.
    const std::string page = site.url("/page?next=") + redirect + "?code=1";
    w.load_and_wait(page);
    EXPECT_TRUE(w.captured.empty());
    EXPECT_TRUE(w.window.get_visible());
    EXPECT_EQ(site.paths, std::vector<std::string>{"/page"});
}

TEST(OAuthWindow, RedirectAddressWithoutCodeOrErrorIsLoaded)
{
    Window w;
    // Goes to the closed proxy and fails there: what matters is that the
    // window let it through and did not report it.
    w.load_and_wait(std::string(redirect) + "?state=1");
    EXPECT_TRUE(w.captured.empty());
    EXPECT_TRUE(w.window.get_visible());
}

TEST(OAuthWindow, WindowsShareNoCookies)
{
    LoopbackSite site;
    {
        Window first;
        first.load_and_wait(site.url("/set"));
        // Shows that the cookie is stored and sent back at all. Without this, the empty result for
        // the second window would prove nothing.
        first.load_and_wait(site.url("/check-first"));
        EXPECT_EQ(site.cookies["/check-first"], "sid=signed-in") << "the cookie should live within one window";
    }
    // The first window is gone by now, so this also catches a cookie that outlives its window.
    Window second;
    second.load_and_wait(site.url("/check-second"));
    EXPECT_EQ(site.cookies["/check-second"], "");
}

}  // namespace

/*
 * Trades an authorization code for a refresh token over HTTP and stores that token in the client's
 * configuration directory. exchange_code drives the sequence: it builds the form body, posts it,
 * searches the reply for the token and saves what it found. The Outcome it fills in records how
 * far this got, and failure_message later picks its text from that record. No state is kept
 * between calls, and the request blocks the calling thread until the server answers or the
 * transport fails.
 */
#include "core/token_exchange.h"

#include "core/atomic_file.h"
#include "core/client_files.h"
#include "core/login_output.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <glibmm/ustring.h>
#include <libsoup/soup.h>

#include <iostream>
#include <memory>

namespace token_exchange {

namespace {

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

constexpr char form_content_type[] = "application/x-www-form-urlencoded";
constexpr char refresh_token_key[] = "\"refresh_token\"";

}  // namespace

// Percent-encodes all but letters, digits and "-._~", non-ASCII bytes included, so "a&b=c" becomes
// "a%26b%3Dc" and cannot split a field in request_body.
std::string escape_form_value(const std::string& value)
{
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(value.c_str(), nullptr, FALSE), g_free);
    return escaped.get();
}

std::string request_body(const Request& request)
{
    return "client_id=" + escape_form_value(request.client_id) + "&grant_type=authorization_code" +
           "&code=" + escape_form_value(request.code) + "&redirect_uri=" + escape_form_value(request.redirect_uri) +
           "&code_verifier=" + escape_form_value(request.code_verifier);
}

// Returns an empty string when any part is missing. In {"refresh_token":"abc"} the key is at 1,
// the colon at 16 and the value's quotes at 17 and 21, so substr(18, 3) yields "abc".
std::string find_refresh_token(const std::string& response)
{
    // The search text includes both quotes, so a longer key such as "refresh_token_expires_in"
    // does not match.
    std::size_t key = response.find(refresh_token_key);
    if (key == std::string::npos)
        return {};
    std::size_t colon = response.find(':', key);
    if (colon == std::string::npos)
        return {};
    std::size_t open = response.find('"', colon + 1);
    if (open == std::string::npos)
        return {};
    std::size_t close = response.find('"', open + 1);
    if (close == std::string::npos)
        return {};
    return response.substr(open + 1, close - open - 1);
}

HttpResult post_form(const std::string& endpoint, const std::string& body)
{
    HttpResult result;
    GObjectPtr<SoupSession> session(soup_session_new());
    GObjectPtr<SoupMessage> message(soup_message_new("POST", endpoint.c_str()));
    // libsoup returns null for an endpoint it cannot parse; the result then goes back untouched.
    if (!message)
        return result;
    BytesPtr request_bytes(g_bytes_new(body.data(), body.size()));
    soup_message_set_request_body_from_bytes(message.get(), form_content_type, request_bytes.get());

    GError* error = nullptr;
    BytesPtr response(soup_session_send_and_read(session.get(), message.get(), nullptr, &error));
    // The transport error tells the user nothing the status 0 does not.
    g_clear_error(&error);
    result.status = soup_message_get_status(message.get());
    // An HTTP error status still comes with a body, which failure_message shows; only a transport
    // failure leaves this null.
    if (response) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(response.get(), &size));
        // GLib may return null for an empty body, and assign must not be given that pointer.
        if (data)
            result.body.assign(data, size);
    }
    return result;
}

bool save_refresh_token(const std::string& token, std::string* error, const std::string& config_dir)
{
    auto path = client_files::token_file(config_dir);
    std::string reason;
    if (!path || !client_files::make_config_directory(&reason, config_dir)) {
        std::cerr << "Error: Could not create the client's configuration directory: " << reason << std::endl;
        if (error)
            *error = reason;
        return false;
    }
    return replace_private_file(*path, token, error);
}

Outcome exchange_code(const std::string& endpoint, const Request& request)
{
    HttpResult http = post_form(endpoint, request_body(request));
    std::cout << "DEBUG: Token exchange HTTP status: " << http.status << std::endl;

    Outcome outcome;
    outcome.status = http.status;
    outcome.response = std::move(http.body);
    std::string token = find_refresh_token(outcome.response);
    // Success is judged by the token's presence, not by the HTTP status. Set before saving, this
    // lets failure_message tell a failed save from a failed exchange.
    outcome.token_received = !token.empty();
    if (!outcome.token_received)
        return outcome;
    outcome.token_saved = save_refresh_token(token, &outcome.save_error, request.config_dir);
    if (outcome.token_saved)
        std::cout << "DEBUG: Refresh token saved by GUI." << std::endl;
    else
        std::cerr << "ERROR: Could not save the refresh token: " << outcome.save_error << std::endl;
    return outcome;
}

// Meant for an outcome whose token was not saved, since a received token always selects the
// save-failure text.
std::string failure_message(const Outcome& outcome)
{
    // The exchange itself worked: what failed is the disk, and the user can
    // do something about that.
    if (outcome.token_received)
        // TRANSLATORS: %1 is the file and the system's reason.
        return Glib::ustring::compose(_("Login failed.\n\nThe refresh token could not be saved: %1"),
                                      outcome.save_error);
    std::string text = "Token exchange failed (HTTP " + std::to_string(outcome.status) + ").";
    // The outcome keeps the raw response, so tokens are redacted here, before the text is shown.
    return text + "\n\nServer response:\n" + login::redact_tokens(outcome.response);
}

}  // namespace token_exchange

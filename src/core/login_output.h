#pragma once

#include <optional>
#include <string>

// What the sign-in needs to know about the identity platform's addresses and
// about the text the OneDrive client prints while it signs in. Plain functions,
// so that the login flow's decisions can be tested without a display.
namespace login {

// The HTTPS origin of the Microsoft identity platform's sign-in service.
inline constexpr char base_url[] = "https://login.microsoftonline.com";

// Where the authorization code is exchanged for tokens.
std::string token_endpoint();
// The native-client redirect that carries the authorization code (or an error).
std::string redirect_prefix();

// The authorize URL the client printed, searched over all of its output so
// far. Found only once the URL is followed by white space or by the client's
// "After completing" sentence, so a URL split over two reads is never cut
// short; until then (or when there is none) std::nullopt.
std::optional<std::string> find_authorize_url(const std::string& output);

bool has_code_challenge(const std::string& url);
std::string with_code_challenge(const std::string& url, const std::string& challenge);

// The raw value of the first query parameter `name` with a non-empty value:
// no percent-decoding, and only "&" ends it. Empty when there is none.
std::string extract_url_param(const std::string& url, const std::string& name);

// The client's output says its saved sign-in is no longer accepted.
bool asks_for_reauth(const std::string& output);

// The sign-in window's test of a navigation: the native-client redirect with
// a code or an error.
bool is_redirect(const std::string& uri);

// `uri` without the white space (" \t\n\r") at either end.
std::string trim(const std::string& uri);

// `uri` cut before its query: the query carries the authorization code, and
// only this part may be logged.
std::string without_query(const std::string& uri);

// `response` (a server's answer, or the client's lines) with everything that
// looks like a credential replaced by a placeholder, for showing it to the
// user or putting it on the clipboard: the string values of "access_token",
// "id_token" and "refresh_token"; the values of the query or form parameters
// code (unless a bare error number), code_verifier, the three tokens and
// client_secret; the word after "Bearer "; and any bare word of 32 or more
// token characters that mixes capitals, small letters and digits the way
// random text does. Names, paths, GUIDs and hashes are kept.
std::string redact_tokens(const std::string& response);

inline constexpr char redacted_placeholder[] = "[hidden]";

}  // namespace login

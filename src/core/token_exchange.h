#pragma once

#include <string>

// The program's own half of the PKCE sign-in: the authorization code is
// exchanged for tokens at the token endpoint, and the refresh token is saved
// where the OneDrive client reads it on its next start.
namespace token_exchange {

// What one exchange sends, all held by value so a worker thread owns it.
struct Request {
    std::string code;
    std::string code_verifier;
    std::string client_id;
    std::string redirect_uri;
    // The client's configuration directory the token goes to; "" for its default.
    std::string config_dir;
};

struct Outcome {
    unsigned status = 0;          // HTTP status; 0 when no response arrived
    std::string response;         // the response body as received
    bool token_received = false;  // the response held a non-empty refresh token
    bool token_saved = false;     // ... and it is in the token file now
    std::string save_error;       // why it is not, when it was received
};

// A form value escaped byte by byte: everything but A-Z a-z 0-9 - . _ ~
// becomes %XX, percent signs included.
std::string escape_form_value(const std::string& value);

// The form body: client_id, grant_type, code, redirect_uri, code_verifier.
std::string request_body(const Request& request);

// The refresh token cut out of a response by a plain scan (no JSON parse):
// the text between the first two double quotes after the key's colon, JSON
// escapes left as they are. Empty when the scan finds none.
std::string find_refresh_token(const std::string& response);

struct HttpResult {
    unsigned status = 0;
    std::string body;
};

// POSTs `body` as a form to `endpoint` and reads the whole response. Blocks:
// call it on a worker thread. Transport errors leave status 0 and no body.
HttpResult post_form(const std::string& endpoint, const std::string& body);

// Writes `token` as the whole content of the client's token file, replacing
// it atomically (a full disk or a crash leaves the old token as it was). The
// file has mode 0600 from its first byte on: a refresh token is never
// readable by others, not even for a moment. The client's configuration
// directory is created when missing, with every missing level above it (each
// 0700). False, with the system's reason in `error`, when the token is not
// in the file.
bool save_refresh_token(const std::string& token, std::string* error = nullptr, const std::string& config_dir = {});

// The whole exchange, as the worker thread runs it; prints the status line
// and, when the token was saved, the saved line (else the reason, on
// standard error).
Outcome exchange_code(const std::string& endpoint, const Request& request);

// The failure dialog's secondary text. Token values in the server's response
// are shown as a placeholder; a response that carried a refresh token which
// could not be saved is not shown at all: the reason it could not is.
std::string failure_message(const Outcome& outcome);

}  // namespace token_exchange

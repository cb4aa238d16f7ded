#pragma once

#include <optional>
#include <string>

// What Nimbrel and its sign-in program (nimbrel-signin) say to each other
// besides the authorize address (its one argument) and its exit status
// (core/sign_in_exit.h). Plain functions, so both sides read one definition.
//
// When Nimbrel added a PKCE challenge of its own, the code is exchanged by the
// sign-in program, so that the main process never maps the HTTP and TLS
// libraries: Nimbrel writes one request line on the program's standard input
// (never its arguments or environment, which other users can read), and the
// program answers, instead of the redirect, an "exchanging" line once the page
// has gone and then one line that says whether the token was saved. Without a
// request the program answers the redirect itself, for the client to finish.
namespace sign_in_conversation {

// What the exchange needs besides the code, which stays in the sign-in
// program.
struct ExchangeRequest {
    std::string code_verifier;
    std::string client_id;
    std::string redirect_uri;
    // Where the token goes: the account's own configuration directory, ""
    // for the client's default (a request without it reads so).
    std::string config_dir;

    bool operator==(const ExchangeRequest& other) const
    {
        return code_verifier == other.code_verifier && client_id == other.client_id &&
               redirect_uri == other.redirect_uri && config_dir == other.config_dir;
    }
};

// The request as Nimbrel writes it, newline included.
std::string request_line(const ExchangeRequest& request);
// A request line (its newline taken off, or not); nullopt for anything else.
std::optional<ExchangeRequest> parse_request(const std::string& line);

struct Answer {
    enum class Kind { exchanging, token_saved, exchange_failed };
    Kind kind = Kind::exchanging;
    // exchanging: the redirect's address without its query (only that may be
    // logged); exchange_failed: the message for the user, tokens hidden.
    std::string text;

    bool operator==(const Answer& other) const { return kind == other.kind && text == other.text; }
};

// An answer as the sign-in program writes it, newline included.
std::string answer_line(const Answer& answer);
// An answer line (its newline taken off, or not); nullopt for anything else,
// a bare redirect included.
std::optional<Answer> parse_answer(const std::string& line);

}  // namespace sign_in_conversation

/*
 * Checks the one-line text format in which a sign-in request goes to the program and its answers
 * come back. Values are written out and parsed again to prove that nothing is lost, and each line
 * is also given to the opposite parser, which must refuse it. Malformed lines must be refused by
 * both.
 */
#include "core/sign_in_conversation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sign_in_conversation::Answer;
using sign_in_conversation::ExchangeRequest;

TEST(SignInConversation, RequestsAndAnswersKeepAnyContentOnOneLine)
{
    // Tabs separate the fields and a newline ends the line, so these values hold both, along with
    // backslashes, control characters and bytes that are not valid UTF-8.
    const std::vector<ExchangeRequest> requests = {
        {"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "d50ca740-c83f-4d1b-b616-12c519384f0c",
         "https://login.microsoftonline.com/common/oauth2/nativeclient", ""},
        {"tab\there", "new\nline", "back\\slash \"quoted\" and ümlaut", ""},
        {"a\r\n", " ", "\x01\x7f\xff", ""},
        // A further account's token goes to its own directory.
        {"verifier", "client", "redirect", "/home/u/.config/onedrive-work\tand a tab"},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.client_id);
        const std::string line = sign_in_conversation::request_line(request);
        // Needed before the next check: for an empty line, find() gives npos and size() - 1 wraps
        // round to the same value, so that check would pass.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended by its newline: " << line;
        EXPECT_EQ(sign_in_conversation::parse_request(line), request);
        // The newline is optional when parsing, so a reader may strip it first.
        EXPECT_EQ(sign_in_conversation::parse_request(line.substr(0, line.size() - 1)), request);
        EXPECT_EQ(sign_in_conversation::parse_answer(line), std::nullopt) << "a request is no answer";
    }

    // An empty failure text must survive too, so its line has to differ from a bare
    // "exchange-failed", which the next test expects to be refused.
    const std::vector<Answer> answers = {
        {Answer::Kind::exchanging, "https://login.microsoftonline.com/common/oauth2/nativeclient"},
        {Answer::Kind::token_saved, ""},
        {Answer::Kind::exchange_failed, "Token exchange failed (HTTP 400).\n\nServer response:\n{\"error\":\"x\"}\t"},
        {Answer::Kind::exchange_failed, "Konnte den Autorisierungscode nicht aus der Umleitungs-URL lesen. ü"},
        {Answer::Kind::exchange_failed, ""},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.text);
        const std::string line = sign_in_conversation::answer_line(answer);
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_EQ(sign_in_conversation::parse_answer(line), answer);
        EXPECT_EQ(sign_in_conversation::parse_request(line), std::nullopt) << "an answer is no request";
    }
}

// Keywords must match exactly, including case and leading blanks, and the number of fields must be
// right. Verifier, client and redirect may not be empty, and a directory, if its field is present,
// must be an absolute path.
TEST(SignInConversation, AnythingElseIsNeitherRequestNorAnswer)
{
    const char* const lines[] = {
        "",
        "\n",
        // What the program answers when no exchange was asked for.
        "https://login.microsoftonline.com/common/oauth2/nativeclient?code=M.C1_code\n",
        "exchange\n",
        "exchange\tverifier\tclient\n",
        "exchange\tverifier\tclient\tredirect\textra\n",  // a directory not absolute
        "exchange\tverifier\tclient\tredirect\t\n",
        "exchange\tverifier\tclient\tredirect\t/dir\textra\n",
        "exchange\t\tclient\tredirect\n",
        "exchange\tverifier\t\tredirect\n",
        "exchange\tverifier\tclient\t\n",
        "EXCHANGE\tverifier\tclient\tredirect\n",
        "token-saved\textra\n",
        "exchanging\n",
        "exchange-failed\n",
        "exchanging\ta\tb\n",
        " token-saved\n",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(sign_in_conversation::parse_request(line), std::nullopt);
        EXPECT_EQ(sign_in_conversation::parse_answer(line), std::nullopt);
    }
}

}  // namespace

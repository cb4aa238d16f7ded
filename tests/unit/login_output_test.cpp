#include "core/login_output.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::string client_url =
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=d50ca740-c83f-4d1b-b616-12c519384f0c"
    "&scope=Files.ReadWrite%20Files.ReadWrite.All%20Sites.ReadWrite.All%20offline_access&response_type=code"
    "&prompt=login&redirect_uri=https://login.microsoftonline.com/common/oauth2/nativeclient";

struct UrlParamCase {
    const char* url;
    const char* name;
    const char* expected;
};

class ExtractUrlParam : public ::testing::TestWithParam<UrlParamCase> {};

TEST_P(ExtractUrlParam, ReturnsTheRawValue)
{
    EXPECT_EQ(login::extract_url_param(GetParam().url, GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractUrlParam,
    ::testing::Values(UrlParamCase{"https://x/nativeclient?code=abc&state=1", "code", "abc"},
                      UrlParamCase{"https://x/path?state=1&code=abc", "code", "abc"},
                      UrlParamCase{"https://x/code=abc", "code", ""},              // no query at all
                      UrlParamCase{"https://x/?a=&a=5", "a", "5"},                 // empty value passed over
                      UrlParamCase{"https://x/?ab=1&b=2", "b", "2"},               // anchored at the segment
                      UrlParamCase{"https://x/?b=1#x&c=3", "b", "1#x"},            // "#" does not end it
                      UrlParamCase{"https://x/?b=x%2Fy", "b", "x%2Fy"},            // no decoding
                      UrlParamCase{"https://x/?b=x+y", "b", "x+y"},                // "+" stays
                      UrlParamCase{"https://x/?Code=abc", "code", ""},             // case-sensitive
                      UrlParamCase{"https://x/?code", "code", ""},                 // no "="
                      UrlParamCase{"https://x/?code=", "code", ""},                // only an empty value
                      UrlParamCase{"https://x/?error=access_denied", "code", ""},  // the error redirect
                      UrlParamCase{"https://x/?code=1&code=2", "code", "1"},       // first one wins
                      UrlParamCase{"https://x/?", "code", ""}));

TEST(ExtractUrlParam, ReadsTheClientsOwnAuthorizeUrl)
{
    EXPECT_EQ(login::extract_url_param(client_url, "client_id"), "d50ca740-c83f-4d1b-b616-12c519384f0c");
    EXPECT_EQ(login::extract_url_param(client_url, "redirect_uri"),
              "https://login.microsoftonline.com/common/oauth2/nativeclient");
}

// Feeds the chunks one by one, the way the login flow accumulates them, and
// answers the URL found after each chunk.
std::vector<std::optional<std::string>> detect_over(const std::vector<std::string>& chunks)
{
    std::string output;
    std::vector<std::optional<std::string>> found;
    for (const auto& chunk : chunks) {
        output += chunk;
        found.push_back(login::find_authorize_url(output));
    }
    return found;
}

struct ClientWording {
    const char* version;
    std::string before;
    std::string after;
};

class AuthorizeUrlInClientOutput : public ::testing::TestWithParam<ClientWording> {};

TEST_P(AuthorizeUrlInClientOutput, IsFoundWhole)
{
    const auto& wording = GetParam();
    auto found = detect_over({wording.before + client_url + wording.after});
    ASSERT_TRUE(found.back()) << wording.version;
    EXPECT_EQ(*found.back(), client_url) << wording.version;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, AuthorizeUrlInClientOutput,
    ::testing::Values(
        ClientWording{"2.5.7+",
                      "Please authorise this application by visiting the following URL:\n\n",
                      "\n\nAfter completing the authorisation in your browser, copy the full redirect URI (from the "
                      "address bar) and paste it below.\n\nPaste redirect URI here: "},
        ClientWording{"2.5.0-2.5.6", "Authorise this application by visiting:\n\n",
                      "\n\nEnter the response uri from your browser: "},
        ClientWording{"2.4.23", "Authorize this app visiting:\n\n", "\n\nEnter the response uri: "},
        ClientWording{"CRLF", "Authorize this app visiting:\r\n", "\r\n"},
        ClientWording{"glued sentence", "Please authorise this application by visiting the following URL:\n",
                      "After completing the authorisation in your browser, copy the full redirect URI"}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(info.param.version))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(AuthorizeUrl, SplitOverReadsWaitsForItsEnd)
{
    const std::string head = client_url.substr(0, 120);  // already holds "authorize?"
    const std::string tail = client_url.substr(120);
    auto found = detect_over({"Authorize this app visiting:\n\n", head, tail, "\n\nEnter the response uri: "});
    EXPECT_FALSE(found[0]);
    EXPECT_FALSE(found[1]) << "a URL must not be cut at the end of a read";
    EXPECT_FALSE(found[2]) << "still no white space after it";
    ASSERT_TRUE(found[3]);
    EXPECT_EQ(*found[3], client_url);
}

TEST(AuthorizeUrl, SplitBeforeTheMarker)
{
    auto found = detect_over({"visit https://login.microsoftonline.com/common/oa", "uth2/v2.0/authorize?x=1\n"});
    EXPECT_FALSE(found[0]);
    ASSERT_TRUE(found[1]);
    EXPECT_EQ(*found[1], "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1");
}

TEST(AuthorizeUrl, SkipsOccurrencesWithoutAuthorizeBeforeTheirWhiteSpace)
{
    const std::string output = "Cannot reach https://login.microsoftonline.com/common today\n"
                               "see https://login.microsoftonline.com/help then authorize?x=1\n"
                               "Visit " + client_url + "\n";
    auto found = login::find_authorize_url(output);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, client_url);
}

TEST(AuthorizeUrl, NoneInOutputWithoutOne)
{
    for (std::string output : {"", "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n",
                               "https://login.microsoftonline.com/common/oauth2/nativeclient\n",
                               "https://login.microsoftonline.com"}) {
        EXPECT_FALSE(login::find_authorize_url(output)) << output;
    }
}

TEST(AuthorizeUrl, PkceIsAppendedOnlyWhenMissing)
{
    EXPECT_FALSE(login::has_code_challenge(client_url));
    std::string with = login::with_code_challenge(client_url, "CHALLENGE");
    EXPECT_EQ(with, client_url + "&code_challenge=CHALLENGE&code_challenge_method=S256");
    EXPECT_TRUE(login::has_code_challenge(with));
    // The parameters read back from the extended URL are still the client's.
    EXPECT_EQ(login::extract_url_param(with, "redirect_uri"),
              "https://login.microsoftonline.com/common/oauth2/nativeclient");
}

TEST(ReauthPhrases, AreRecognisedInEveryClientVersionsWording)
{
    EXPECT_TRUE(login::asks_for_reauth(
        "AADSTS50173: The provided grant has expired\n"
        "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.\n"));
    EXPECT_TRUE(login::asks_for_reauth("... You may need to issue a --reauth and re-authorise this client.\n"));
    EXPECT_TRUE(login::asks_for_reauth("AADSTS70000: The provided value for the input parameter is not valid"));
    EXPECT_FALSE(login::asks_for_reauth("An empty or invalid response uri was entered\n"));
    EXPECT_FALSE(login::asks_for_reauth(""));
}

struct RedirectCase {
    const char* uri;
    bool captured;
};

class RedirectTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectTest, IsRecognised) { EXPECT_EQ(login::is_redirect(GetParam().uri), GetParam().captured); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectTest,
    ::testing::Values(
        RedirectCase{"https://login.microsoftonline.com/common/oauth2/nativeclient?code=M.C1_abc", true},
        RedirectCase{"https://login.microsoftonline.com/common/oauth2/nativeclient?error=access_denied", true},
        RedirectCase{"https://login.microsoftonline.com/common/oauth2/nativeclient", false},
        RedirectCase{"https://login.microsoftonline.com/common/oauth2/nativeclient?state=1", false},
        RedirectCase{"https://login.microsoftonline.com/common/oauth2/v2.0/authorize?code=1", false},
        RedirectCase{"https://example.org/?next=https://login.microsoftonline.com/common/oauth2/nativeclient?code=1",
                     false},
        RedirectCase{"http://login.microsoftonline.com/common/oauth2/nativeclient?code=1", false},
        RedirectCase{"", false}));

TEST(RedirectUri, TrimAndQueryStripping)
{
    EXPECT_EQ(login::trim(" \t\r\nhttps://x/n?code=1\r\n \t"), "https://x/n?code=1");
    EXPECT_EQ(login::trim(" \n"), "");
    EXPECT_EQ(login::without_query("https://x/nativeclient?code=SECRET&state=1"), "https://x/nativeclient");
    EXPECT_EQ(login::without_query("https://x/nativeclient"), "https://x/nativeclient");
}

struct RedactCase {
    const char* response;
    const char* expected;
};

class RedactTokens : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactTokens, HidesOnlyTokenValues)
{
    EXPECT_EQ(login::redact_tokens(GetParam().response), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactTokens,
    ::testing::Values(
        RedactCase{R"({"access_token":"eyJ0.abc","token_type":"Bearer","id_token":"eyJ1.def"})",
                   R"({"access_token":"[hidden]","token_type":"Bearer","id_token":"[hidden]"})"},
        RedactCase{"{\"refresh_token\" : \"M.R3\\\"x\" , \"scope\":\"a\"}",  // escaped quote inside
                   "{\"refresh_token\" : \"[hidden]\" , \"scope\":\"a\"}"},
        RedactCase{R"({"refresh_token":null,"error":"invalid_grant"})",  // not a string: left alone
                   R"({"refresh_token":null,"error":"invalid_grant"})"},
        RedactCase{R"({"error":"refresh_token","error_description":"AADSTS70000"})",  // the name as a value
                   R"({"error":"refresh_token","error_description":"AADSTS70000"})"},
        RedactCase{R"([{"access_token":"one"},{"access_token":"two"}])",
                   R"([{"access_token":"[hidden]"},{"access_token":"[hidden]"}])"},
        RedactCase{R"({"access_token":"cut off)", R"({"access_token":"[hidden])"},
        RedactCase{"", ""}));

// The client's own lines, as Copy Details puts them on the clipboard: every
// credential hidden, and every name, path, number and identifier that helps
// to read the failure kept.
INSTANTIATE_TEST_SUITE_P(
    ClientLines, RedactTokens,
    ::testing::Values(
        // The redirect that carries the authorization code, with and without
        // further parameters, and the code of the consumer service.
        RedactCase{"https://login.microsoftonline.com/common/oauth2/nativeclient?code=M.C507_BAY.2.U.7c3b1f2e"
                   "-4a5d-6e7f-8091-a2b3c4d5e6f7&state=ab12\n",
                   "https://login.microsoftonline.com/common/oauth2/nativeclient?code=[hidden]&state=ab12\n"},
        RedactCase{"Paste redirect URI here: https://x/nativeclient?session_state=s&code=short1",
                   "Paste redirect URI here: https://x/nativeclient?session_state=s&code=[hidden]"},
        RedactCase{"uri=\"https://x/cb?code=abc\" next", "uri=\"https://x/cb?code=[hidden]\" next"},
        // A form body as a debug line prints it.
        RedactCase{"client_id=d50ca740&code_verifier=Zx9_y&grant_type=refresh_token&refresh_token=M.R3_B",
                   "client_id=d50ca740&code_verifier=[hidden]&grant_type=refresh_token&refresh_token=[hidden]"},
        // An error number in a link and names that merely end in "code" stay.
        RedactCase{R"("error_uri":"https://login.microsoftonline.com/error?code=70000")",
                   R"("error_uri":"https://login.microsoftonline.com/error?code=70000")"},
        RedactCase{"error_code=AADSTS70000 postcode=SW1A", "error_code=AADSTS70000 postcode=SW1A"},
        RedactCase{"Authorization: bearer EwBwA8l6BAAUkWhN1mtv7w/ab+cd", "Authorization: bearer [hidden]"},
        RedactCase{"Authorization: Bearer short", "Authorization: Bearer short"},
        // Bare tokens: a JWT, the consumer service's opaque token, a
        // refresh token with its "!*$".
        RedactCase{"token eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.eyJhdWQiOiIwMDAwMDAwMy0wMDAwIn0.Xk3pQ9vT2m end",
                   "token [hidden] end"},
        RedactCase{"refresh M.C510_BL2.0.U.-CrTx!Ns8pEyT*kKxVqIaxtpmSb9LmHfmvkU2$Qe7 saved",
                   "refresh [hidden] saved"},
        RedactCase{"(EwB4A8l6BAAU7p9QNbZ2JhlxQhVyN0vZ3uVf3sKb6aA)", "([hidden])"},
        // Kept: paths and names people give files, GUIDs, hashes, item and
        // drive identifiers of one case only.
        RedactCase{"Downloading file: Documents/Quarterly_Report_2024_v2_FINAL_Reviewed.xlsx ... done",
                   "Downloading file: Documents/Quarterly_Report_2024_v2_FINAL_Reviewed.xlsx ... done"},
        RedactCase{"Uploading new file: Photos/2024/IMG_20240101_123456789_HDR.jpg ... done",
                   "Uploading new file: Photos/2024/IMG_20240101_123456789_HDR.jpg ... done"},
        RedactCase{"Trace ID: 0b7d2a5e-1f3c-4e6a-9b8d-7c6f5e4d3c2b Correlation ID: 8B1E2D3C-4A5F-4B6C-9D8E-7F6A5B4C3D2E",
                   "Trace ID: 0b7d2a5e-1f3c-4e6a-9b8d-7c6f5e4d3c2b Correlation ID: 8B1E2D3C-4A5F-4B6C-9D8E-7F6A5B4C3D2E"},
        RedactCase{"items/01BYE5RZ6QN3ZWBTUFOFD3GSPGOHDJD36K sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709",
                   "items/01BYE5RZ6QN3ZWBTUFOFD3GSPGOHDJD36K sha1 da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        RedactCase{"ERROR: Unable to reach Microsoft OneDrive API service, unable to initialise application",
                   "ERROR: Unable to reach Microsoft OneDrive API service, unable to initialise application"},
        RedactCase{"an \u00e9t\u00e9 t\u00e9l\u00e9charg\u00e9 ... done", "an \u00e9t\u00e9 t\u00e9l\u00e9charg\u00e9 ... done"}));

}  // namespace

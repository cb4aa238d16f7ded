/*
 * Checks the exchange of an authorization code for a refresh token: the form that is sent, the
 * token cut out of the reply, the file and directories it is saved in, and the text shown on
 * failure. A FakeTokenEndpoint answers from the main loop while exchange_in_background makes the
 * blocking call on a worker thread, so both sides run in one process. Results can be read once
 * that helper returns, because it joins the worker first. Several tests change state of the whole
 * process, such as the umask, the file size limit or the environment, so they cannot run side by
 * side on threads.
 */
#include "core/token_exchange.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using test_support::TempHome;

// Used both to register the handler and to build the URL, so the two cannot drift apart.
constexpr char token_path[] = "/common/oauth2/v2.0/token";

// A token endpoint on loopback that records what it was sent and answers
// with a fixed status and body.
class FakeTokenEndpoint {
public:
    // The handler is registered before the server listens, so no request can arrive without one.
    // It keeps a raw pointer to this object, which therefore has to stay at its address while the
    // server lives.
    FakeTokenEndpoint(unsigned status, std::string body) : m_status(status), m_body(std::move(body))
    {
        m_server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(m_server, token_path, &FakeTokenEndpoint::handle, this, nullptr);
        m_port = test_support::listen_on_loopback(m_server);
    }
    // Gives up the reference from soup_server_new, which closes the port; NoResponseIsStatusZero
    // depends on that.
    ~FakeTokenEndpoint() { g_object_unref(m_server); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + token_path; }

    // What the last request held, overwritten by the next one, while `requests` counts them all.
    // The handler writes these on the thread that runs the main loop, which is also the thread the
    // tests read them on, so they need no lock.
    std::string method, content_type, body;
    int requests = 0;

private:
    // Static because libsoup takes a plain function pointer; `data` is the `this` given at
    // registration.
    static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data)
    {
        auto* self = static_cast<FakeTokenEndpoint*>(data);
        ++self->requests;
        self->method = soup_server_message_get_method(message);
        // Null when the request has no Content-Type header, and a std::string must not be assigned
        // from null. The text belongs to the headers, so it is copied.
        const char* type =
            soup_message_headers_get_content_type(soup_server_message_get_request_headers(message), nullptr);
        self->content_type = type ? type : "";
        SoupMessageBody* request = soup_server_message_get_request_body(message);
        // Joins the body's chunks into one block and returns a reference that has to be released
        // below, after the bytes are copied. For an empty body the data pointer may be null with
        // size 0, hence the fallback to "".
        GBytes* flat = soup_message_body_flatten(request);
        gsize size = 0;
        const char* bytes = static_cast<const char*>(g_bytes_get_data(flat, &size));
        self->body.assign(bytes ? bytes : "", size);
        g_bytes_unref(flat);
        soup_server_message_set_status(message, self->m_status, nullptr);
        // SOUP_MEMORY_COPY gives libsoup its own copy, so the reply does not depend on m_body
        // while it is being sent.
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, self->m_body.data(),
                                         self->m_body.size());
    }

    SoupServer* m_server = nullptr;
    unsigned m_status;
    std::string m_body;
    int m_port = 0;
};

// Runs the exchange on a worker thread, as the program does, while the main
// loop serves the fake endpoint.
token_exchange::Outcome exchange_in_background(const std::string& endpoint, const token_exchange::Request& request,
                                               std::string* printed = nullptr)
{
    // Written by the worker without a lock; reading it is sound only after the join. The atomic
    // flag just tells the main loop when to stop.
    token_exchange::Outcome outcome;
    std::atomic<bool> done{false};
    // Starts before the worker exists and ends after it is joined, so everything the exchange
    // prints is caught.
    testing::internal::CaptureStdout();
    std::thread worker([&] {
        outcome = token_exchange::exchange_code(endpoint, request);
        done = true;
    });
    bool finished = test_support::run_main_loop_until([&] { return done.load(); }, 30000);
    // Joined even when the wait gave up, since destroying a thread that is still joinable ends the
    // process.
    worker.join();
    // Fetched even if the caller passes no `printed`, because this call also gives stdout back.
    std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // an Outcome does not allow.
    EXPECT_TRUE(finished);
    return outcome;
}

// The order is whatever readdir gives, so compare more than one name only after sorting. A
// directory that cannot be opened yields an empty list, the same as an empty one.
std::vector<std::string> names_in(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Masks off the file type: a regular file with st_mode 0100600 gives 0600. If stat fails, the
// check is recorded and the zeroed struct gives 0.
mode_t mode_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The code holds +, / and = on purpose of the escaping checks: sent raw in a form, + would be read
// as a space and = is the separator of name and value.
const token_exchange::Request sample_request{"M.C1_code+/=", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                             "d50ca740-c83f-4d1b-b616-12c519384f0c",
                                             "https://login.microsoftonline.com/common/oauth2/nativeclient", ""};

TEST(TokenRequestBody, HasTheFiveFieldsInOrderEscaped)
{
    EXPECT_EQ(token_exchange::request_body(sample_request),
              "client_id=d50ca740-c83f-4d1b-b616-12c519384f0c&grant_type=authorization_code"
              "&code=M.C1_code%2B%2F%3D"
              "&redirect_uri=https%3A%2F%2Flogin.microsoftonline.com%2Fcommon%2Foauth2%2Fnativeclient"
              "&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

// Escaping goes byte by byte with upper-case digits: é is the two UTF-8 bytes C3 A9 and becomes
// %C3%A9. A space becomes %20, not +, and a % is escaped again even where the input looks escaped
// already, so x%2Fy turns into x%252Fy.
TEST(TokenRequestBody, EscapesEveryByteOutsideTheUnreservedSet)
{
    struct {
        const char* value;
        const char* escaped;
    } cases[] = {{"AZaz09-._~", "AZaz09-._~"}, {"a b&c=d", "a%20b%26c%3Dd"}, {"x%2Fy", "x%252Fy"},
                 {"\xc3\xa9", "%C3%A9"},       {"#?!*'()", "%23%3F%21%2A%27%28%29"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(token_exchange::escape_form_value(c.value), c.escaped) << c.value;
}

// An empty result stands for a missing key, an empty value and a value cut off before its closing
// quote alike, so callers cannot tell these apart. The key counts only with its quotes, and the
// first match wins.
TEST(RefreshTokenScan, CutsTheValueOutWithoutParsing)
{
    struct {
        const char* response;
        const char* token;
    } cases[] = {
        {R"({"token_type":"Bearer","refresh_token":"M.R3_BAY.abc","id_token":"x"})", "M.R3_BAY.abc"},
        {"{\"refresh_token\" :\n \"spaced\"}", "spaced"},
        {R"({"refresh_token":"a\/b\u0041"})", R"(a\/b\u0041)"},  // escapes kept as sent
        {R"({"refresh_token":null,"scope":"Files"})", "scope"},  // whatever the next quotes enclose
        {R"({"refresh_token":""})", ""},
        {R"({"access_token":"only"})", ""},
        {R"({"refresh_token")", ""},
        {R"({"refresh_token":)", ""},
        {R"({"refresh_token":"unterminated)", ""},
        {R"({"refresh_token":"first"},{"refresh_token":"second"})", "first"},
        {"refresh_token: \"unquoted key\"", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(token_exchange::find_refresh_token(c.response), c.token) << c.response;
}

TEST(TokenExchange, SendsTheFormAndSavesTheTokenPrivately)
{
    TempHome home;
    // Only .config exists beforehand, so the 0700 checked on onedrive below is the mode the
    // exchange itself gave it.
    test_support::make_directories(home / ".config");
    FakeTokenEndpoint endpoint(200, R"({"token_type":"Bearer","access_token":"AT","refresh_token":"M.R3_secret"})");
    std::string printed;
    auto outcome = exchange_in_background(endpoint.url(), sample_request, &printed);

    EXPECT_EQ(endpoint.requests, 1);
    EXPECT_EQ(endpoint.method, "POST");
    EXPECT_EQ(endpoint.content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(endpoint.body, token_exchange::request_body(sample_request));
    EXPECT_EQ(outcome.status, 200u);
    EXPECT_TRUE(outcome.token_received);
    EXPECT_TRUE(outcome.token_saved);

    const std::string file = home / ".config/onedrive/refresh_token";
    EXPECT_EQ(test_support::read_file(file), "M.R3_secret");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(home / ".config/onedrive"), 0700u);
    // Compares the whole output, so any further line printed during an exchange fails here.
    EXPECT_EQ(printed, "DEBUG: Token exchange HTTP status: 200\nDEBUG: Refresh token saved by GUI.\n");
    EXPECT_EQ(printed.find("M.R3_secret"), std::string::npos);
    EXPECT_EQ(printed.find("M.C1_code"), std::string::npos);
}

// A new account's home holds nothing; with XDG_CONFIG_HOME set the client
// reads its token below that instead. Every level made is 0700.
TEST(TokenExchange, BareHomeGetsTheTokenWhereTheClientReadsIt)
{
    struct Case {
        const char* name;
        const char* config_home_below_home;  // nullptr: XDG_CONFIG_HOME unset
        // Listed from the outermost level inwards; the last one is the directory that must hold
        // the token.
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {"unset", nullptr, {".config", ".config/onedrive"}},
        {"set", "x/conf", {"x", "x/conf", "x/conf/onedrive"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // Declared before ScopedEnv, so the string behind the pointer outlives the override.
        std::string config_home = c.config_home_below_home ? home / c.config_home_below_home : "";
        test_support::ScopedEnv xdg("XDG_CONFIG_HOME", c.config_home_below_home ? config_home.c_str() : nullptr);
        FakeTokenEndpoint endpoint(200, R"({"refresh_token":"M.R3_secret"})");
        auto outcome = exchange_in_background(endpoint.url(), sample_request);

        EXPECT_TRUE(outcome.token_saved);
        for (const auto& level : c.made)
            EXPECT_EQ(mode_of(home / level), 0700u) << level;
        const std::string file = home / (c.made.back() + "/refresh_token");
        EXPECT_EQ(test_support::read_file(file), "M.R3_secret");
        EXPECT_EQ(mode_of(file), 0600u);
    }
}

// A further account signs in into its own directory: the first account's
// token and directory stay as they were.
TEST(TokenExchange, AnAccountsTokenGoesToItsOwnDirectoryAlone)
{
    TempHome home;
    test_support::make_directories(home / ".config/onedrive");
    test_support::write_file(home / ".config/onedrive/refresh_token", "first");
    // A copy, since sample_request is const and shared by the other tests.
    token_exchange::Request request = sample_request;
    request.config_dir = home / ".config/onedrive-work";
    FakeTokenEndpoint endpoint(200, R"({"refresh_token":"M.R3_work"})");
    auto outcome = exchange_in_background(endpoint.url(), request);

    EXPECT_TRUE(outcome.token_saved);
    const std::string file = home / ".config/onedrive-work/refresh_token";
    EXPECT_EQ(test_support::read_file(file), "M.R3_work");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(home / ".config/onedrive-work"), 0700u);
    EXPECT_EQ(test_support::read_file(home / ".config/onedrive/refresh_token"), "first");
}

TEST(TokenExchange, OverwritesAnOldTokenAndNarrowsItsMode)
{
    TempHome home;
    const std::string file = home / ".config/onedrive/refresh_token";
    test_support::make_directories(home / ".config/onedrive");
    // At 38 characters the old token is longer than "new": writing over it in place without
    // truncating would leave 35 old characters behind.
    test_support::write_file(file, "an-older-and-much-longer-refresh-token");
    // Set explicitly, so that the 0600 found later must come from the save and not from how the
    // file was first made.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    FakeTokenEndpoint endpoint(200, R"({"refresh_token":"new"})");
    auto outcome = exchange_in_background(endpoint.url(), sample_request);

    EXPECT_TRUE(outcome.token_saved);
    EXPECT_EQ(test_support::read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST(TokenExchange, CreatesTheFileWithMode0600WhateverTheUmask)
{
    TempHome home;
    test_support::make_directories(home / ".config");
    // With a umask of 0 nothing is taken from the mode asked for at creation, so a file created
    // with 0666 would show up as 0666. The umask belongs to the whole process and so applies to
    // the worker too; it is restored before the checks.
    mode_t saved = ::umask(0);
    FakeTokenEndpoint endpoint(200, R"({"refresh_token":"t"})");
    auto outcome = exchange_in_background(endpoint.url(), sample_request);
    ::umask(saved);
    EXPECT_TRUE(outcome.token_saved);
    EXPECT_EQ(mode_of(home / ".config/onedrive/refresh_token"), 0600u);
}

TEST(TokenExchange, ErrorResponseIsShownWithTheStatus)
{
    TempHome home;
    test_support::make_directories(home / ".config");
    const std::string error = R"({"error":"invalid_grant","error_description":"AADSTS70000: bad code"})";
    FakeTokenEndpoint endpoint(400, error);
    auto outcome = exchange_in_background(endpoint.url(), sample_request);

    EXPECT_EQ(outcome.status, 400u);
    EXPECT_FALSE(outcome.token_received);
    EXPECT_FALSE(outcome.token_saved);
    EXPECT_FALSE(test_support::file_exists(home / ".config/onedrive/refresh_token"));
    // The server's text is passed on unchanged here, as it carries no token to hide.
    EXPECT_EQ(token_exchange::failure_message(outcome),
              "Token exchange failed (HTTP 400).\n\nServer response:\n" + error);
}

TEST(TokenExchange, ResponseWithoutRefreshTokenShowsOtherTokensHidden)
{
    TempHome home;
    test_support::make_directories(home / ".config");
    // Status 200 alone is no success: without a refresh token the exchange counts as failed. The
    // message still quotes the reply, with both token values replaced and the scope left readable.
    FakeTokenEndpoint endpoint(200, R"({"access_token":"AT-secret","id_token":"ID-secret","scope":"Files"})");
    auto outcome = exchange_in_background(endpoint.url(), sample_request);

    EXPECT_FALSE(outcome.token_saved);
    std::string message = token_exchange::failure_message(outcome);
    EXPECT_EQ(message, "Token exchange failed (HTTP 200).\n\nServer response:\n"
                       R"({"access_token":"[hidden]","id_token":"[hidden]","scope":"Files"})");
}

TEST(TokenExchange, NoResponseIsStatusZero)
{
    TempHome home;
    // Outlives the endpoint, which is created only to obtain a port that nothing listens on
    // afterwards.
    std::string closed_endpoint;
    {
        FakeTokenEndpoint endpoint(200, "");
        closed_endpoint = endpoint.url();
    }  // the port is closed again: the connection is refused
    auto outcome = exchange_in_background(closed_endpoint, sample_request);
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.response, "");
    EXPECT_EQ(token_exchange::failure_message(outcome), "Token exchange failed (HTTP 0).\n\nServer response:\n");
}

TEST(TokenExchange, TokenThatCannotBeSavedIsNotShown)
{
    TempHome home;
    // A file where ~/.config belongs: the token directory cannot be made.
    test_support::write_file(home / ".config", "");
    FakeTokenEndpoint endpoint(200, R"({"refresh_token":"M.R3_secret"})");
    // Stderr is captured separately from the stdout capture inside the helper, so the two can
    // overlap.
    testing::internal::CaptureStderr();
    auto outcome = exchange_in_background(endpoint.url(), sample_request);
    std::string messages = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(outcome.token_received);
    EXPECT_FALSE(outcome.token_saved);
    // The same reason, path included, has to appear in both stderr lines and in the message to the
    // user.
    const std::string reason = home / ".config/onedrive" + ": Not a directory";
    EXPECT_EQ(messages, "Error: Could not create the client's configuration directory: " + reason +
                            "\nERROR: Could not save the refresh token: " + reason + "\n");
    // Once a token was received the message leaves out the server's reply, because that reply
    // contains the token.
    EXPECT_EQ(token_exchange::failure_message(outcome),
              "Login failed.\n\nThe refresh token could not be saved: " + reason);
}

// A disk that takes the first bytes and then no more (full, or over a
// quota): the old token stays whole, nothing half-written is left beside it,
// and the caller hears why. The file size limit stands in for the full disk.
TEST(TokenExchange, WriteThatFailsKeepsTheOldTokenAndSaysWhy)
{
    TempHome home;
    const std::string directory = home / ".config/onedrive";
    const std::string file = directory + "/refresh_token";
    test_support::make_directories(directory);
    test_support::write_file(file, "old-token");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with EFBIG, the "File too large" expected below.
    struct sigaction ignore {}, saved_action {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_action);
    struct rlimit saved_limit {};
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without privileges.
    struct rlimit limit = saved_limit;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string error;
    // Of the 10000 bytes at most 4096 fit, so the save has to fail partway. It is called directly,
    // without an endpoint, and the limit is lifted before the checks because it binds every file
    // the process writes.
    const bool saved = token_exchange::save_refresh_token(std::string(10000, 'n'), &error);
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ::sigaction(SIGXFSZ, &saved_action, nullptr);

    EXPECT_FALSE(saved);
    // Names the token file itself, whatever file the bytes were being written to.
    EXPECT_EQ(error, file + ": File too large");
    EXPECT_EQ(test_support::read_file(file), "old-token");
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"refresh_token"});
}

TEST(TokenExchange, NoHomeMeansNoSave)
{
    TempHome home;
    ::unsetenv("HOME");
    // The error argument can be left out when the caller needs only the result.
    EXPECT_FALSE(token_exchange::save_refresh_token("t"));
}

}  // namespace

// The sign-in as a model: the stand-in client prints the address and reads
// the redirect, and the flow decides what comes next. No display: the page
// is played by the test, which hands the redirect back.
#include "core/login_flow.h"

#include <gtest/gtest.h>

#include "core/client.h"
#include "core/login_output.h"
#include "core/network_availability.h"
#include "core/output_tail.h"
#include "core/pkce.h"
#include "support/fake_network.h"
#include "support/standin_client.h"
#include "support/test_support.h"

using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::FakeNetwork;
using test_support::TempHome;

namespace {

// Runs a LoginFlow against a scripted client process and a fake network, and checks what it
// signals. The client prints an authorize address, the flow hands it out through signal_show_url,
// and the test answers in place of the page, with a redirect or with the outcome of an exchange.
// The fixture collects the signals in vectors and a counter, which the tests compare after running
// the main loop. The scenario is written before start(), which launches the client.
const char* const kAddress =
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=x&response_type=code"
    "&code_challenge=given-by-the-client&redirect_uri=https://login.microsoftonline.com/common/oauth2/nativeclient";

// An address without a challenge: the program adds its own, and the sign-in
// page exchanges the code.
const char* const kPlainAddress =
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=d50ca740-c83f-4d1b-b616-12c519384f0c"
    "&response_type=code&redirect_uri=https://login.microsoftonline.com/common/oauth2/nativeclient";

// Builds the client's step list: print the prompt with the address, read a line, then go on with
// `after_reading`. That text is pasted in before the closing bracket, so it must be one or more
// JSON objects separated by commas, without brackets of its own: `{"exit": 3}` gives `[{"print":
// ...}, {"read_line": true}, {"exit": 3}]`.
std::string prompt_steps(const char* after_reading, const char* address = kAddress)
{
    // In a raw string `\n` stays a backslash and an n, which JSON needs; a real line break inside
    // a JSON string would be invalid.
    return std::string(R"([{"print": "Please authorise this application by visiting the following URL:\n\n)") + address +
           R"(\n\nAfter completing the authorisation in your browser, copy the full redirect URI (from the address bar) and paste it below.\n\nPaste redirect URI here: "}, {"read_line": true}, )" +
           after_reading + "]";
}

// A list without brackets, ready for prompt_steps(). The token file comes before the message and
// the exit, so it is there by the time the client ends.
const char* const kSignsIn = R"({"write_file": "~/.config/onedrive/refresh_token", "content": "token", "mode": "0600"},
                                {"print": "The application has been successfully authorised, but no extra command options have been specified.\n"},
                                {"exit": 0})";

class Login : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::make_directories(home / ".config/onedrive");
        client = std::make_unique<Client>(standin.directory() + "/onedrive-cli");
        network = std::make_shared<FakeNetwork>();
        NetworkWait::Delays delays;
        delays.settle = std::chrono::milliseconds(10);
        flow = std::make_unique<LoginFlow>(*client, std::make_unique<NetworkWait>(network, delays));
        // The handlers write to members declared after `flow`, which are destroyed before it;
        // TearDown() therefore resets the flow itself.
        flow->signal_show_url().connect([this](const std::string& url) { urls.push_back(url); });
        flow->signal_succeeded().connect([this] { ++successes; });
        flow->signal_failed().connect([this](const std::string& message) { failures.push_back(message); });
        flow->signal_offline().connect([this](const std::string& output) { offline.push_back(output); });
        flow->signal_progress().connect([this](const std::string& text) { progress.push_back(text); });
    }

    void TearDown() override
    {
        flow.reset();
        standin.kill_all();
    }

    // Gives up at the limit, so that a signal that never comes fails the caller's ASSERT_TRUE
    // instead of hanging the test.
    bool wait_for(const std::function<bool()>& done) { return run_main_loop_until(done, 20000); }

    TempHome home;
    StandinClient standin;
    std::unique_ptr<Client> client;
    std::shared_ptr<FakeNetwork> network;
    std::unique_ptr<LoginFlow> flow;
    std::vector<std::string> urls, failures, offline, progress;
    int successes = 0;
};

TEST_F(Login, TheRedirectGoesToTheClientWhichSignsIn)
{
    standin.scenario_file("{\"default\": {\"steps\": " + prompt_steps(kSignsIn) + "}}");
    flow->start(false);
    ASSERT_TRUE(wait_for([&] { return urls.size() == 1; }));
    EXPECT_EQ(urls[0], kAddress) << "a challenge of the client's own is kept";
    EXPECT_EQ(flow->own_exchange(), std::nullopt) << "the client finishes its own challenge";
    // Handed over with spaces and a newline around it: the sign-in has to succeed all the same.
    flow->redirect_captured("  https://login.microsoftonline.com/common/oauth2/nativeclient?code=abc \n");
    ASSERT_TRUE(wait_for([&] { return successes == 1; }));
    EXPECT_TRUE(failures.empty());
    std::string read;
    for (auto& e : standin.events())
        if (e.event == "stdin")
            read = "seen";
    EXPECT_EQ(read, "seen");
    EXPECT_FALSE(flow->under_way());
}

TEST_F(Login, WithItsOwnChallengeThePageExchangesTheCodeAndTheClientIsEnded)
{
    // These steps stand behind read_line. No line is handed over in this test, so the client stays
    // blocked there and does not end by itself.
    const char* const waits_for_redirect = R"({"on_sigterm": {"exit": 0}}, {"sleep": 60})";
    struct {
        const char* name;
        std::function<void(LoginFlow&)> page;
        std::vector<std::string> failures;
        int successes;
    } cases[] = {
        {"saved", [](LoginFlow& f) { f.token_saved(); }, {}, 1},
        {"failed", [](LoginFlow& f) { f.exchange_failed("Token exchange failed (HTTP 400)."); },
         {"Token exchange failed (HTTP 400)."}, 0},
        // Only the page that was handed the verifier can finish this challenge.
        {"a redirect instead",
         [](LoginFlow& f) { f.redirect_captured("https://login.microsoftonline.com/common/oauth2/nativeclient?code=c"); },
         {"The sign-in window gave no answer."}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one flow and one set of records, so what the last case left is cleared,
        // and start() has to work again after a success as well as after a failure.
        urls.clear();
        failures.clear();
        progress.clear();
        successes = 0;
        standin.scenario_file("{\"default\": {\"steps\": " + prompt_steps(waits_for_redirect, kPlainAddress) + "}}");
        flow->start(false);
        ASSERT_TRUE(wait_for([&] { return urls.size() == 1; }));
        const auto exchange = flow->own_exchange();
        ASSERT_TRUE(exchange);
        EXPECT_EQ(exchange->client_id, "d50ca740-c83f-4d1b-b616-12c519384f0c");
        EXPECT_EQ(exchange->redirect_uri, "https://login.microsoftonline.com/common/oauth2/nativeclient");
        // The address carries only the challenge; recomputing it from the verifier handed to the
        // page proves that the two belong together.
        EXPECT_EQ(login::extract_url_param(urls[0], "code_challenge"), pkce::compute_challenge(exchange->code_verifier));
        EXPECT_EQ(login::extract_url_param(urls[0], "code_challenge_method"), "S256");

        if (std::string(c.name) != "a redirect instead") {
            flow->exchange_started("https://login.microsoftonline.com/common/oauth2/nativeclient");
            EXPECT_EQ(progress.back(), "Completing login, please wait...");
        }
        // Taken before the page acts, while the client still waits; back() is the latest start,
        // whatever earlier cases left.
        const int pid = standin.starts().back().pid;
        c.page(*flow);
        EXPECT_EQ(failures, c.failures);
        EXPECT_EQ(successes, c.successes);
        EXPECT_FALSE(flow->under_way());
        EXPECT_TRUE(wait_for([&] { return test_support::process_gone(pid); })) << "the waiting client was left";
        // The condition is never true, so the loop runs its full 200: time for the client's end to
        // reach the flow, which must stay silent about it.
        run_main_loop_until([] { return false; }, 200);
        EXPECT_EQ(failures, c.failures) << "the client's end said something more";
        EXPECT_EQ(successes, c.successes);
        for (auto& e : standin.events())
            EXPECT_NE(e.event, "stdin") << "the client was handed the redirect";
    }
}

TEST_F(Login, AClientWithoutTheQuotaOptionSignsInWithReauth)
{
    // A run with --display-quota gets the refusal; a run without it falls to the default, which
    // prompts. The address can thus only come from a second start.
    standin.scenario_file(R"({"runs": [{"when": ["--display-quota"], "steps": [
        {"print": "Unrecognized option --display-quota\n"}, {"exit": 1}]}],
        "default": {"steps": )" + prompt_steps(kSignsIn) + "}}");
    flow->start(false);
    ASSERT_TRUE(wait_for([&] { return urls.size() == 1; }));
    auto starts = standin.starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[1].args.find("--reauth"), std::string::npos);
    flow->redirect_captured("https://login.microsoftonline.com/common/oauth2/nativeclient?code=abc");
    ASSERT_TRUE(wait_for([&] { return successes == 1; }));
}

TEST_F(Login, ARefusedRedirectIsAFailureWithTheClientsWords)
{
    standin.scenario_file("{\"default\": {\"steps\": " +
                          prompt_steps(R"({"print": "An empty or invalid response uri was entered\n"}, {"exit": 3})") +
                          "}}");
    flow->start(false);
    ASSERT_TRUE(wait_for([&] { return urls.size() == 1; }));
    // The client gets to its refusal only after reading a line, so the error redirect too must be
    // passed on, not judged by the flow.
    flow->redirect_captured("https://login.microsoftonline.com/common/oauth2/nativeclient?error=access_denied");
    ASSERT_TRUE(wait_for([&] { return failures.size() == 1; }));
    EXPECT_NE(failures[0].find("Exit Code: 3"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("An empty or invalid response uri was entered"), std::string::npos);
    EXPECT_EQ(successes, 0);
}

TEST_F(Login, OfflineWaitsForTheNetworkAndTriesAgainByItself)
{
    // `times: 1` spends the offline answer on the first run; the next run prompts.
    standin.scenario_file(R"({"runs": [{"times": 1, "steps": [
        {"print": "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n"}, {"exit": 1}]}],
        "default": {"steps": )" + prompt_steps(kSignsIn) + "}}");
    flow->start(false);
    ASSERT_TRUE(wait_for([&] { return offline.size() == 1; }));
    // gtest evaluates the message only when the check fails, so failures[0] is not read from an
    // empty list.
    EXPECT_TRUE(failures.empty()) << "offline is no failure: " << failures[0];
    EXPECT_NE(offline[0].find("Network Connection Issue"), std::string::npos);
    // Far longer than the 10 ms settle, so a try that did not wait for the network would show in
    // starts().
    run_main_loop_until([] { return false; }, 200);
    EXPECT_EQ(standin.starts().size(), 1u) << "no try while the network is away";
    network->set(true);
    ASSERT_TRUE(wait_for([&] { return urls.size() == 1; }));
    EXPECT_EQ(standin.starts().size(), 2u);
}

TEST_F(Login, TryAgainStartsAtOnce)
{
    standin.scenario_file(R"({"runs": [{"times": 1, "steps": [
        {"print": "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n"}, {"exit": 1}]}],
        "default": {"steps": )" + prompt_steps(kSignsIn) + "}}");
    int retries = 0;
    flow->signal_retrying().connect([&] { ++retries; });
    flow->start(false);
    ASSERT_TRUE(wait_for([&] { return offline.size() == 1; }));
    // The network stays away in this test, so the second run can come only from this call.
    flow->try_again();
    ASSERT_TRUE(wait_for([&] { return urls.size() == 1; }));
    EXPECT_EQ(retries, 1);
}

TEST_F(Login, AClientThatCannotBeStartedIsAFailure)
{
    client = std::make_unique<Client>(standin.directory() + "/no-such-client");
    flow = std::make_unique<LoginFlow>(*client);
    flow->signal_failed().connect([this](const std::string& message) { failures.push_back(message); });
    flow->start(false);
    ASSERT_TRUE(wait_for([&] { return failures.size() == 1; }));
    EXPECT_NE(failures[0].find("The OneDrive client could not be started"), std::string::npos) << failures[0];
}

TEST_F(Login, ACancelledSignInEndsItsClient)
{
    standin.scenario_file("{\"default\": {\"steps\": " + prompt_steps(kSignsIn) + "}}");
    flow->start(false);
    ASSERT_TRUE(wait_for([&] { return urls.size() == 1; }));
    const int pid = standin.starts()[0].pid;
    flow->cancel();
    EXPECT_TRUE(wait_for([&] { return test_support::process_gone(pid); }));
    run_main_loop_until([] { return false; }, 200);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(successes, 0);
}

// A client that prints on and on without an end costs a bounded part of
// it; its last words still explain its end.
TEST_F(Login, AnEndlessOutputIsKeptByItsEnd)
{
    // Three times what is kept, so most of the output has to be dropped.
    const std::string endless(3 * OutputTail::default_limit, 'x');
    standin.scenario_file(R"({"default": {"steps": [{"print": ")" + endless +
                          R"(ERROR: the last words"}, {"exit": 1}]}})");
    flow->start(false);
    ASSERT_TRUE(wait_for([&] { return failures.size() == 1; }));
    // The 100 leaves room for the heading, which takes 44 characters up to the output.
    EXPECT_LE(failures[0].size(), OutputTail::default_limit + 100);
    // rfind() from position 0 can match only there, so this tests the start.
    EXPECT_EQ(failures[0].rfind("Login failed.\n\nExit Code: 1\n\nClient Output:\nxxx", 0), 0u);
    const std::string end = "xxxERROR: the last words";
    // min() keeps the subtraction from wrapping: a message of 10 characters gives 10 - 10 = 0 and
    // is compared whole, where 10 - 24 would make substr() throw.
    EXPECT_EQ(failures[0].substr(failures[0].size() - std::min(failures[0].size(), end.size())), end);
}

}  // namespace

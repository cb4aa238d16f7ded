// The sign-in as a model: the stand-in client prints the address and reads
// the redirect, a stand-in sign-in program plays the page, and the sign-in
// decides what comes next and announces its steps. No display.
#include "core/sign_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>

#include "core/client.h"
#include "core/login_output.h"
#include "core/network_availability.h"
#include "core/output_tail.h"
#include "core/pkce.h"
#include "core/sign_in_conversation.h"
#include "support/fake_network.h"
#include "support/standin_client.h"
#include "support/test_support.h"
#include "support/log_capture.h"

using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::FakeNetwork;
using test_support::TempHome;
using Strings = std::vector<std::string>;

namespace {

// Tests SignIn as the go-between of two processes: a scripted client that prints the authorize
// address and a shell script that plays the page. The page gets the address as its argument and,
// when the program has added its own challenge, an exchange request on its input. What it prints
// goes back as a redirect for the client or as the result of the exchange. The fixture turns the
// announced steps into lines in `steps`, while the page leaves notes in files that the tests read.
// Scenario and page script are written before start().
const char* const kAddress =
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=x&response_type=code"
    "&code_challenge=given-by-the-client&redirect_uri=https://login.microsoftonline.com/common/oauth2/nativeclient";

// An address without a challenge: the program adds its own, and the sign-in
// page exchanges the code.
const char* const kPlainAddress =
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=d50ca740-c83f-4d1b-b616-12c519384f0c"
    "&response_type=code&redirect_uri=https://login.microsoftonline.com/common/oauth2/nativeclient";
const char* const kRedirect = "https://login.microsoftonline.com/common/oauth2/nativeclient?code=abc";
const char* const kNativeClient = "https://login.microsoftonline.com/common/oauth2/nativeclient";

// `after_reading` goes inside the list as it stands, so it is given without brackets; passing
// kPlainAddress instead of the default leads to the exchange made by the page.
std::string prompt_steps(const char* after_reading, const char* address = kAddress)
{
    return std::string(R"([{"print": "Please authorise this application by visiting the following URL:\n\n)") + address +
           R"(\n\nAfter completing the authorisation in your browser, copy the full redirect URI (from the address bar) and paste it below.\n\nPaste redirect URI here: "}, {"read_line": true}, )" +
           after_reading + "]";
}

const char* const kSignsIn = R"({"write_file": "~/.config/onedrive/refresh_token", "content": "token", "mode": "0600"},
                                {"print": "The application has been successfully authorised, but no extra command options have been specified.\n"},
                                {"exit": 0})";
// What follows the prompt for a client that is not meant to finish by itself: it sleeps on and
// leaves with 0 when it is asked to end.
const char* const kWaitsForRedirect = R"({"on_sigterm": {"exit": 0}}, {"sleep": 60})";
// An unfinished document: it stops after `"steps": `, and the caller appends a step list and `}}`.
// The first run ends offline, later ones follow that list.
const char* const kOfflineOnce = R"({"runs": [{"times": 1, "steps": [
        {"print": "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n"}, {"exit": 1}]}],
        "default": {"steps": )";

// Pages of the stand-in sign-in program: they note their arguments, their
// process id and their input in its directory ($DIR).
// The pid is noted whole or not at all (a page ended at once must not leave
// a half-written one).
const std::string kNotes =
    "printf '%s\\n' \"$@\" > \"$DIR/args\"; echo $$ > \"$DIR/pid.new\"; mv \"$DIR/pid.new\" \"$DIR/pid\"; ";
// `cat` ends only when the input is closed, so the page stays after its answer and `input` holds
// whatever it was handed until then.
const std::string kAnswersTheRedirect = kNotes + "echo '" + kRedirect + "'; cat > \"$DIR/input\"";
const std::string kClosedByTheUser = kNotes + "exit 1";
// Never answers, and the sleep keeps it alive for 30 seconds even after its input is closed, so a
// quick end has to come from the sign-in.
const std::string kStaysOpen = kNotes + "cat > \"$DIR/input\"; sleep 30";

// An exchanging page: it reads the request, then says `lines`.
std::string exchanging_page(const std::vector<sign_in_conversation::Answer>& lines)
{
    // `IFS=` and `-r` keep blanks and backslashes, so `request` holds the line exactly as sent. It
    // is written before the answers, so it is complete once their steps arrive.
    std::string script = kNotes + "IFS= read -r line; printf '%s\\n' \"$line\" > \"$DIR/request\"; ";
    // Each answer stands in single quotes in the script, so its text must not contain one. `printf
    // '%s'` adds no newline; the line's end has to come from answer_line().
    for (const auto& line : lines)
        script += "printf '%s' '" + sign_in_conversation::answer_line(line) + "'; ";
    return script + "cat >/dev/null";
}

// Holds the sign-in with both of its processes and the steps it has announced. Rebuilding
// `sign_in` with make_sign_in() keeps `steps`, so a test can change the client or the page program
// and go on with the same records.
class Login : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::make_directories(home / ".config/onedrive");
        client = std::make_unique<Client>(standin.directory() + "/onedrive-cli");
        network = std::make_shared<FakeNetwork>();
        make_sign_in(page_program);
    }

    void TearDown() override
    {
        sign_in.reset();
        standin.kill_all();
    }

    void make_sign_in(const std::string& program)
    {
        NetworkWait::Delays delays;
        delays.settle = std::chrono::milliseconds(10);
        sign_in = std::make_unique<SignIn>(*client, program, std::make_unique<NetworkWait>(network, delays));
        sign_in->signal_step().connect([this](const SignInStep& step) { steps.push_back(said(step)); });
    }

    // Flattens a step to its kind and text, so that whole sequences compare as lists: a progress
    // step with "Processing login..." becomes "progress Processing login...". Offline leaves its
    // text out, so a test that wants it connects a handler of its own.
    static std::string said(const SignInStep& step)
    {
        using Kind = SignInStep::Kind;
        switch (step.kind) {
        case Kind::progress:
            return "progress " + step.text;
        case Kind::page_shown:
            return "page " + step.text;
        case Kind::offline:
            return "offline";
        case Kind::retrying:
            return "retrying";
        case Kind::given_up:
            return "given up";
        case Kind::failed:
            return "failed " + step.text;
        case Kind::succeeded:
            return "succeeded";
        }
        return "?";
    }

    // Writes the script with DIR set in front, which the notes depend on. It has to run before
    // start(), and the directory's path must not contain a single quote.
    void page(const std::string& script)
    {
        test_support::write_file(page_program, "#!/bin/sh\nDIR='" + page_dir.path() + "'\n" + script + "\n");
        chmod(page_program.c_str(), 0755);
    }
    std::string noted(const std::string& name) const { return test_support::read_file(page_dir / name); }
    // Waits until the page has noted its pid, then returns it, or 0 when none came: std::stoi()
    // throws on an empty string.
    int page_pid()
    {
        // EXPECT_TRUE, as an ASSERT returns without a value and cannot stand in a function that
        // returns int.
        EXPECT_TRUE(wait_for([&] { return !noted("pid").empty(); }));
        const std::string pid = noted("pid");
        return pid.empty() ? 0 : std::stoi(pid);
    }

    bool wait_for(const std::function<bool()>& done) { return run_main_loop_until(done, 20000); }
    // `count` is a minimum: steps that arrive together may overshoot it. Tests that must rule out
    // a further one call settle() and compare the exact list.
    bool wait_for_steps(std::size_t count) { return wait_for([&] { return steps.size() >= count; }); }
    // A moment more, for a wrong further step.
    void settle() { run_main_loop_until([] { return false; }, 200); }
    bool client_was_handed_a_line()
    {
        for (auto& e : standin.events())
            if (e.event == "stdin")
                return true;
        return false;
    }

    TempHome home;
    StandinClient standin;
    test_support::TempDir page_dir;
    // Built from `page_dir`, so it must stay declared after it: members are initialised in the
    // order of declaration.
    const std::string page_program = page_dir / "nimbrel-signin";
    std::unique_ptr<Client> client;
    std::shared_ptr<FakeNetwork> network;
    std::unique_ptr<SignIn> sign_in;
    Strings steps;
};

TEST_F(Login, ThePageShowsTheAddressAndItsRedirectGoesToTheClientWhichSignsIn)
{
    standin.scenario_file("{\"default\": {\"steps\": " + prompt_steps(kSignsIn) + "}}");
    page(kAnswersTheRedirect);
    sign_in->start(false);
    // Checked before the main loop runs, so start() has to announce this step itself.
    EXPECT_EQ(steps, Strings{"progress Processing login..."}) << "the progress comes first";
    EXPECT_TRUE(sign_in->under_way());
    ASSERT_TRUE(wait_for_steps(4));
    settle();
    EXPECT_EQ(steps, (Strings{"progress Processing login...", std::string("page ") + kAddress,
                              "progress Finalizing login, please wait...", "succeeded"}))
        << "a challenge of the client's own is kept";
    // The script prints each argument on a line of its own, so equality also shows that the
    // address was the only one.
    EXPECT_EQ(noted("args"), std::string(kAddress) + "\n");
    EXPECT_TRUE(client_was_handed_a_line());
    EXPECT_FALSE(sign_in->under_way());
    // With the page gone, nothing more can be written to `input`, so the check after this one sees
    // its final state.
    EXPECT_TRUE(wait_for([&] { return test_support::process_gone(page_pid()); })) << "the page was left";
    EXPECT_EQ(noted("input"), "") << "the client finishes its own challenge: the page is handed nothing";
}

TEST_F(Login, WithItsOwnChallengeThePageExchangesTheCodeAndTheClientIsEnded)
{
    using sign_in_conversation::Answer;
    const Answer exchanging{Answer::Kind::exchanging, kNativeClient};
    const std::string completing = "progress Completing login, please wait...";
    struct {
        const char* name;
        std::string page;
        // Leaves out the two steps common to the cases, the progress and the page, so "saved"
        // waits for 2 + 2 = 4 steps and "a redirect instead" for 2 + 1 = 3.
        Strings last_steps;
    } cases[] = {
        {"saved", exchanging_page({exchanging, {Answer::Kind::token_saved, {}}}), {completing, "succeeded"}},
        {"failed", exchanging_page({exchanging, {Answer::Kind::exchange_failed, "Token exchange failed (HTTP 400)."}}),
         {completing, "failed Token exchange failed (HTTP 400)."}},
        // Only the page that was handed the verifier can finish this
        // challenge: a bare redirect is no answer.
        {"a redirect instead",
         kNotes + "IFS= read -r line; printf '%s\\n' \"$line\" > \"$DIR/request\"; echo '" + kRedirect +
             "'; cat >/dev/null",
         {"failed Could not show the sign-in page.\n\nThe sign-in window gave no answer."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        standin.scenario_file("{\"default\": {\"steps\": " + prompt_steps(kWaitsForRedirect, kPlainAddress) + "}}");
        page(c.page);
        sign_in->start(false);
        ASSERT_TRUE(wait_for_steps(2 + c.last_steps.size()));
        settle();
        ASSERT_EQ(steps.size(), 2 + c.last_steps.size()) << steps.back();
        EXPECT_EQ(Strings(steps.begin() + 2, steps.end()), c.last_steps);
        const std::string url = steps[1].substr(std::string("page ").size());
        EXPECT_EQ(noted("args"), url + "\n");

        const auto request = sign_in_conversation::parse_request(noted("request"));
        ASSERT_TRUE(request) << "the page was handed no exchange: " << noted("request");
        EXPECT_EQ(request->client_id, "d50ca740-c83f-4d1b-b616-12c519384f0c");
        EXPECT_EQ(request->redirect_uri, kNativeClient);
        // The request and the address reach the page by different ways; the challenge in one must
        // be derived from the verifier in the other.
        EXPECT_EQ(login::extract_url_param(url, "code_challenge"), pkce::compute_challenge(request->code_verifier));
        EXPECT_EQ(login::extract_url_param(url, "code_challenge_method"), "S256");
        // The verifier belongs to the input alone: in the address it would go to the server and
        // into the page's arguments, and the challenge would protect nothing.
        EXPECT_EQ(url.find(request->code_verifier), std::string::npos);

        EXPECT_FALSE(sign_in->under_way());
        const int pid = standin.starts().back().pid;
        EXPECT_TRUE(wait_for([&] { return test_support::process_gone(pid); })) << "the waiting client was left";
        EXPECT_TRUE(wait_for([&] { return test_support::process_gone(page_pid()); })) << "the page was left";
        // Waits again now that both processes are gone, so their exits have had time to reach the
        // sign-in.
        settle();
        EXPECT_EQ(steps.size(), 2 + c.last_steps.size()) << "the client's end said something more";
        EXPECT_FALSE(client_was_handed_a_line()) << "the client was handed the redirect";
        // Otherwise page_pid() in the next case could return this page's pid and find it gone at
        // once.
        std::filesystem::remove(page_dir / "pid");
    }
}

// The page goes without a sign-in: the user closed it, or the client it
// stood for ended. Either way the other one goes too, and the user gave up.
TEST_F(Login, APageGoneWithoutASignInIsGivenUpAndEndsTheOtherSide)
{
    struct {
        const char* name;
        std::string client_steps;
        std::string page;
    } cases[] = {
        {"closed by the user", prompt_steps(kWaitsForRedirect), kClosedByTheUser},
        // It gives up waiting by itself.
        // It ends once the page is up: ended sooner, the page may go before
        // its first line, and there is nothing left to see gone.
        {"the client ended",
         R"([{"print": "Please authorise this application by visiting the following URL:\n\n)" + std::string(kAddress) +
             R"(\n\n"}, {"wait_for_file": ")" + (page_dir / "pid") + R"("}, {"exit": 1}])",
         kStaysOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        standin.scenario_file("{\"default\": {\"steps\": " + c.client_steps + "}}");
        page(c.page);
        sign_in->start(false);
        ASSERT_TRUE(wait_for_steps(3));
        settle();
        // The client's exit with 1 after its address is shown counts as giving up, not as
        // "failed".
        EXPECT_EQ(steps, (Strings{"progress Processing login...", std::string("page ") + kAddress, "given up"}));
        EXPECT_FALSE(sign_in->under_way());
        const int client_pid = standin.starts().back().pid;
        EXPECT_TRUE(wait_for([&] { return test_support::process_gone(client_pid); })) << "the client was left";
        EXPECT_TRUE(wait_for([&] { return test_support::process_gone(page_pid()); })) << "the page was left";
        EXPECT_FALSE(client_was_handed_a_line());
        std::filesystem::remove(page_dir / "pid");
    }
}

TEST_F(Login, APageThatCannotBeShownIsAFailureAndEndsTheClient)
{
    // Nothing exists at this path, so starting the page fails while the client already waits at
    // its prompt.
    make_sign_in("/nonexistent/nimbrel-signin");
    steps.clear();
    standin.scenario_file("{\"default\": {\"steps\": " + prompt_steps(kWaitsForRedirect) + "}}");
    test_support::LogCapture log;
    sign_in->start(false);
    ASSERT_TRUE(wait_for_steps(3));
    EXPECT_EQ(log.count(G_LOG_LEVEL_WARNING, "Could not start /nonexistent/nimbrel-signin: "), 1) << log.text();
    ASSERT_EQ(steps.size(), 3u);
    // Only the beginning is compared, since what follows the colon is the reason for the failed
    // start.
    EXPECT_EQ(steps[2].rfind("failed Could not show the sign-in page.\n\nCould not start /nonexistent/nimbrel-signin: ", 0),
              0u)
        << steps[2];
    const int pid = standin.starts().back().pid;
    EXPECT_TRUE(wait_for([&] { return test_support::process_gone(pid); })) << "the waiting client was left";
    EXPECT_FALSE(sign_in->under_way());
}

// A second start of the program asks to see the page: the signal reaches
// the page's program, which was started with it ignored (a real program
// installs its handler; python3 can where a shell cannot).
TEST_F(Login, ThePageIsAskedForwardWhileItShows)
{
    standin.scenario_file("{\"default\": {\"steps\": " + prompt_steps(kWaitsForRedirect) + "}}");
    EXPECT_FALSE(sign_in->bring_page_forward()) << "no page yet";
    // `exec` lets python3 take the shell's place under the pid already noted. The handler adds a
    // line to `asked`, and `ready` is created only after it is installed.
    page(kNotes + "exec python3 -c 'import signal, sys\n"
                  "signal.signal(signal.SIGUSR1, lambda *a: open(sys.argv[1], \"a\").write(\"forward\\n\"))\n"
                  "open(sys.argv[2], \"w\").close()\n"
                  "sys.stdin.read()' \"$DIR/asked\" \"$DIR/ready\"");
    sign_in->start(false);
    ASSERT_TRUE(wait_for_steps(2));
    const int pid = page_pid();
    // A signal sent earlier would be ignored and lost.
    ASSERT_TRUE(wait_for([&] { return test_support::file_exists(page_dir / "ready"); })) << "no handler";
    EXPECT_TRUE(sign_in->bring_page_forward());
    EXPECT_TRUE(wait_for([&] { return noted("asked") == "forward\n"; }));
    EXPECT_FALSE(test_support::process_gone(pid));
    EXPECT_EQ(steps.size(), 2u) << steps.back();
    sign_in->cancel();
    // No main loop runs in between: cancel() itself has to let go of the page.
    EXPECT_FALSE(sign_in->bring_page_forward()) << "the page went with the sign-in";
    EXPECT_TRUE(wait_for([&] { return test_support::process_gone(pid); }));
}

TEST_F(Login, AClientWithoutTheQuotaOptionSignsInWithReauth)
{
    standin.scenario_file(R"({"runs": [{"when": ["--display-quota"], "steps": [
        {"print": "Unrecognized option --display-quota\n"}, {"exit": 1}]}],
        "default": {"steps": )" + prompt_steps(kSignsIn) + "}}");
    page(kAnswersTheRedirect);
    sign_in->start(false);
    ASSERT_TRUE(wait_for_steps(4));
    settle();
    // The refused first run leaves no trace: no second progress, no failure, no retrying.
    EXPECT_EQ(steps, (Strings{"progress Processing login...", std::string("page ") + kAddress,
                              "progress Finalizing login, please wait...", "succeeded"}))
        << "one page, for the second try";
    auto starts = standin.starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[1].args.find("--reauth"), std::string::npos);
}

TEST_F(Login, ARefusedRedirectIsAFailureWithTheClientsWords)
{
    standin.scenario_file("{\"default\": {\"steps\": " +
                          prompt_steps(R"({"print": "An empty or invalid response uri was entered\n"}, {"exit": 3})") +
                          "}}");
    // The page passes the refusal on as a redirect; the client reads it like a code and is the one
    // to reject it.
    page(kNotes + "echo 'https://login.microsoftonline.com/common/oauth2/nativeclient?error=access_denied'; cat >/dev/null");
    sign_in->start(false);
    ASSERT_TRUE(wait_for_steps(4));
    // A reference into `steps`, good only until another step is added and the vector may move.
    const std::string& failure = steps[3];
    EXPECT_EQ(failure.rfind("failed Login failed.", 0), 0u) << failure;
    EXPECT_NE(failure.find("Exit Code: 3"), std::string::npos) << failure;
    EXPECT_NE(failure.find("An empty or invalid response uri was entered"), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return test_support::process_gone(page_pid()); })) << "the page was left";
}

TEST_F(Login, OfflineWaitsForTheNetworkAndTriesAgainByItself)
{
    standin.scenario_file(std::string(kOfflineOnce) + prompt_steps(kSignsIn) + "}}");
    std::string output;
    sign_in->signal_step().connect([&](const SignInStep& step) {
        if (step.kind == SignInStep::Kind::offline)
            output = step.text;
    });
    page(kAnswersTheRedirect);
    sign_in->start(false);
    ASSERT_TRUE(wait_for_steps(2));
    EXPECT_EQ(steps, (Strings{"progress Processing login...", "offline"})) << "offline is no failure";
    EXPECT_NE(output.find("Network Connection Issue"), std::string::npos);
    EXPECT_FALSE(sign_in->under_way());
    settle();
    EXPECT_EQ(standin.starts().size(), 1u) << "no try while the network is away";
    network->set(true);
    ASSERT_TRUE(wait_for_steps(6));
    EXPECT_EQ(Strings(steps.begin() + 2, steps.end()),
              (Strings{"retrying", std::string("page ") + kAddress, "progress Finalizing login, please wait...",
                       "succeeded"}));
    EXPECT_EQ(standin.starts().size(), 2u);
}

// A further account's offline window put off: nothing more is tried when
// the network comes back, and the step says the sign-in was given up.
TEST_F(Login, PutOffWhileOfflineIsGivenUpAndTriesNoMore)
{
    standin.scenario_file(std::string(kOfflineOnce) + prompt_steps(kSignsIn) + "}}");
    page(kAnswersTheRedirect);
    sign_in->start(false);
    ASSERT_TRUE(wait_for_steps(2));
    // The step has to come out of the call itself, as no main loop runs before the check.
    sign_in->put_off();
    EXPECT_EQ(steps.back(), "given up");
    EXPECT_FALSE(sign_in->under_way());
    // Without put_off() this would bring the retry after 10 ms, well inside settle().
    network->set(true);
    settle();
    EXPECT_EQ(steps.size(), 3u) << steps.back();
    EXPECT_EQ(standin.starts().size(), 1u) << "tried again after it was put off";
}

// The offline window's Try Again, and the sign-in intent from any surface
// while the sign-in waits for the network: the same try, at once.
struct TryAgainCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::function<void(SignIn&)> ask;
};

class LoginTryAgain : public Login, public ::testing::WithParamInterface<TryAgainCase> {};

TEST_P(LoginTryAgain, StartsAtOnce)
{
    standin.scenario_file(std::string(kOfflineOnce) + prompt_steps(kWaitsForRedirect) + "}}");
    page(kStaysOpen);
    sign_in->start(false);
    ASSERT_TRUE(wait_for_steps(2));
    // The network is still away, so only this call can lead to the second start.
    GetParam().ask(*sign_in);
    EXPECT_EQ(steps.back(), "retrying");
    EXPECT_TRUE(sign_in->under_way());
    ASSERT_TRUE(wait_for_steps(4));
    EXPECT_EQ(steps[3], std::string("page ") + kAddress);
    EXPECT_EQ(standin.starts().size(), 2u);
}

// The last argument names the instances from the parameter, as in
// Asks/LoginTryAgain.StartsAtOnce/TryAgain.
INSTANTIATE_TEST_SUITE_P(Asks, LoginTryAgain,
                         ::testing::Values(TryAgainCase{"TryAgain", [](SignIn& s) { s.try_again(); }},
                                           TryAgainCase{"TheSignInIntent", [](SignIn& s) { s.ask(false); }}),
                         [](const auto& info) { return info.param.name; });

// Not waiting for the network, the intent is a start like any other.
TEST_F(Login, TheIntentWithoutAWaitStarts)
{
    standin.scenario_file("{\"default\": {\"steps\": " + prompt_steps(kWaitsForRedirect) + "}}");
    page(kStaysOpen);
    sign_in->ask(false);
    // The progress step, not "retrying", marks this as a fresh start.
    EXPECT_EQ(steps, (Strings{"progress Processing login..."}));
    EXPECT_TRUE(sign_in->under_way());
    ASSERT_TRUE(wait_for_steps(2));
    EXPECT_EQ(steps[1], std::string("page ") + kAddress);
    sign_in->cancel();
}

TEST_F(Login, AClientThatCannotBeStartedIsAFailure)
{
    client = std::make_unique<Client>(standin.directory() + "/no-such-client");
    make_sign_in(page_program);
    sign_in->start(false);
    // With no client there is no address and no page: the failure follows the progress directly.
    ASSERT_TRUE(wait_for_steps(2));
    EXPECT_NE(steps[1].find("The OneDrive client could not be started"), std::string::npos) << steps[1];
    EXPECT_EQ(steps[1].rfind("failed ", 0), 0u) << steps[1];
}

TEST_F(Login, ACancelledSignInEndsItsClientAndItsPageWithoutAStep)
{
    standin.scenario_file("{\"default\": {\"steps\": " + prompt_steps(kWaitsForRedirect) + "}}");
    page(kStaysOpen);
    sign_in->start(false);
    ASSERT_TRUE(wait_for_steps(2));
    const int pid = standin.starts()[0].pid;
    // Read before cancel(): a page ended sooner might never note its pid.
    const int page = page_pid();
    sign_in->cancel();
    EXPECT_FALSE(sign_in->under_way());
    EXPECT_TRUE(wait_for([&] { return test_support::process_gone(pid); }));
    EXPECT_TRUE(wait_for([&] { return test_support::process_gone(page); }));
    settle();
    // Being cancelled is not announced: neither "given up" nor "failed" follows.
    EXPECT_EQ(steps.size(), 2u) << steps.back();
}

// A client that prints on and on without an end costs a bounded part of
// it; its last words still explain its end.
TEST_F(Login, AnEndlessOutputIsKeptByItsEnd)
{
    const std::string endless(3 * OutputTail::default_limit, 'x');
    standin.scenario_file(R"({"default": {"steps": [{"print": ")" + endless +
                          R"(ERROR: the last words"}, {"exit": 1}]}})");
    sign_in->start(false);
    ASSERT_TRUE(wait_for_steps(2));
    // The size limit below is for the message alone, so the recorder's prefix is cut off.
    const std::string failure = steps[1].substr(std::string("failed ").size());
    EXPECT_LE(failure.size(), OutputTail::default_limit + 100);
    EXPECT_EQ(failure.rfind("Login failed.\n\nExit Code: 1\n\nClient Output:\nxxx", 0), 0u);
    const std::string end = "xxxERROR: the last words";
    // `end` has 24 characters; for a shorter failure min() makes the start 0 instead of letting
    // the unsigned subtraction wrap and substr() throw.
    EXPECT_EQ(failure.substr(failure.size() - std::min(failure.size(), end.size())), end);
}

}  // namespace

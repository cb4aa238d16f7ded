// The sync supervisor driven through the application's own operations, with
// the stand-in client (tests/support/onedrive-cli) in a working directory of
// the test's. Runs inside the sandbox: the supervisor kills clients by name.
#include "ui/application.h"

#include "support/test_support.h"

#include <glibmm/fileutils.h>
#include <gtkmm/messagedialog.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <sstream>
#include <unistd.h>

using test_support::run_main_loop_until;
using test_support::TempDir;
using test_support::TempHome;

namespace {

// Sends one of the program's standard streams to a file the test can read at
// any moment (the supervisor's diagnostics are what a user sees of it).
class StreamRecorder {
public:
    // Saves a copy of the stream's descriptor in m_saved, then makes fd refer to the file instead.
    // Whatever the test program or a client that inherits fd writes there lands in the file until
    // the destructor restores the stream.
    explicit StreamRecorder(int fd) : m_fd(fd), m_path(m_dir / "stream")
    {
        // Text still buffered from before belongs to the real stream, so it has to leave before fd
        // is switched.
        flush();
        m_saved = dup(fd);
        // Close-on-exec holds only for this first descriptor. The copy dup2 makes at fd does not
        // carry it, so started programs still inherit the stream.
        int file = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, fd);
        close(file);
    }
    ~StreamRecorder()
    {
        // What is still buffered belongs in the recording, so it is flushed before fd points at
        // the real stream again.
        flush();
        dup2(m_saved, m_fd);
        close(m_saved);
        // A failing test shows the end of what the program said.
        if (!::testing::Test::HasFailure())
            return;
        // The file can still be read here: m_dir is a member and goes only after this body has
        // run.
        std::string recorded = text();
        if (recorded.size() > 20000)
            recorded = recorded.substr(recorded.size() - 20000);
        if (write(m_fd, recorded.data(), recorded.size()) < 0)
            return;
    }
    std::string text() const
    {
        // Flushing first makes the answer include everything written through cout and cerr up to
        // this call.
        flush();
        return test_support::read_file(m_path);
    }
    // Counts matches in everything recorded since construction, so a test waiting for a second
    // occurrence compares with 2, not 1. The search goes on one character after each match, so
    // overlapping ones count too: "aa" is found twice in "aaa".
    int count(const std::string& needle) const
    {
        std::string all = text();
        int n = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++n;
        return n;
    }

private:
    static void flush()
    {
        std::cout.flush();
        std::cerr.flush();
    }
    // Declared before m_path, which is built from it in the initializer list.
    TempDir m_dir;
    int m_fd;
    std::string m_path;
    int m_saved = -1;
};

struct ClientEvent {
    std::string event;
    int pid = 0;
    int child_pid = 0;
    std::string args;  // the JSON text of the argument list
};

// A process counts as gone when it no longer exists or is a zombie, which has ended and only waits
// for its parent to collect it. Signal 0 delivers nothing and merely asks whether the pid exists.
bool process_gone(int pid)
{
    if (kill(pid, 0) != 0)
        return true;
    std::string stat;
    try {
        stat = Glib::file_get_contents("/proc/" + std::to_string(pid) + "/stat");
    } catch (const Glib::FileError&) {
        // The process can vanish between the kill above and this read, and that is an end as well.
        return true;
    }
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain spaces or parentheses. In "412 (a) b) Z 1" only the last ')' leads to the Z, two
    // characters further on.
    auto close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.compare(close_paren + 2, 1, "Z") == 0;
}

// Quotes text for a scenario. Quotes and backslashes get a backslash and a line break becomes the
// two characters \n; other characters, control characters included, pass unchanged.
std::string json_string(const std::string& text)
{
    std::string json = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            json += '\\';
        if (c == '\n') {
            json += "\\n";
            continue;
        }
        json += c;
    }
    return json + "\"";
}

class SyncSupervisor : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* source = std::getenv("NIMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        std::string standin = test_support::read_file(std::string(source) + "/tests/support/onedrive-cli");
        test_support::write_file(m_work / "onedrive-cli", standin);
        // The executable bit is what makes the application accept the copy in the working
        // directory, as the ClientExecutable cases below show.
        chmod((m_work / "onedrive-cli").c_str(), 0755);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_saved_cwd = cwd;
        ASSERT_EQ(chdir(m_work.path().c_str()), 0);
        // Clients inherit these variables from the test program. They are set anew for each test
        // because m_work is a new directory each time.
        setenv("NIMBREL_STANDIN_SCENARIO", (m_work / "scenario.json").c_str(), 1);
        setenv("NIMBREL_STANDIN_LOG", (m_work / "client-log.jsonl").c_str(), 1);
        m_folder = m_home / "OneDrive";
        test_support::make_directories(m_folder);

        // Daemon mode and unregistered: no window of the program is created
        // (the main window is not what these tests look at), and every test
        // gets an application of its own reading its own HOME.
        test_support::make_directories(m_home / ".config/nimbrel");
        m_app = Application::create();
        m_app->set_daemon_mode(true);
        }

    void TearDown() override
    {
        // m_app is empty when SetUp failed early, since TearDown runs even then.
        if (m_app)
            m_app->quit_sync_process();
        // Takes down what the stop above may not reach, such as a detached child. SIGKILL also
        // ends a client that ignores SIGTERM. The checks for values above 0 matter: kill with pid
        // 0 would signal the test's own process group.
        for (auto& event : events()) {
            if (event.pid > 0)
                kill(event.pid, SIGKILL);
            if (event.child_pid > 0)
                kill(event.child_pid, SIGKILL);
        }
        // Every run's end must have been handled before the application goes:
        // its exit handling refers to it.
        for (auto& event : events())
            run_main_loop_until([&] { return event.pid <= 0 || process_gone(event.pid); }, 10000);
        // A condition that is never true simply runs the main loop for the given time. A process
        // being gone does not mean its exit has been handled yet; that takes further turns of the
        // loop.
        run_main_loop_until([] { return false; }, 300);
        for (auto* window : Gtk::Window::list_toplevels()) {
            if (dynamic_cast<Gtk::MessageDialog*>(window))
                window->hide();
        }
        run_main_loop_until([] { return false; }, 50);
        // The application goes while its HOME and working directory still exist; those are members
        // and are removed only after TearDown.
        m_app.reset();
        if (chdir(m_saved_cwd.c_str()) != 0)
            ADD_FAILURE() << "could not go back to " << m_saved_cwd;
    }

    // Monitor runs play `monitor_steps`; resync runs play `resync_steps`.
    void scenario(const std::string& monitor_steps, const std::string& resync_steps = "[{\"exit\": 0}]")
    {
        // Both arguments are JSON arrays pasted in as text, so the caller does the escaping, with
        // json_string for generated output. Without a second argument a resync run ends at once
        // with code 0.
        test_support::write_file(m_work / "scenario.json",
                                 "{\"runs\": [{\"when\": [\"--resync\"], \"steps\": " + resync_steps +
                                     "}, {\"when\": [\"--monitor\"], \"steps\": " + monitor_steps + "}]}");
    }

    // Reads the whole log again at each call, so a test can poll it while clients are still
    // writing. Events keep the order of the log.
    std::vector<ClientEvent> events() const
    {
        std::vector<ClientEvent> found;
        std::string log;
        try {
            log = Glib::file_get_contents(m_work / "client-log.jsonl");
        } catch (const Glib::FileError&) {
            // No log yet means that no client has written anything, which is a valid answer and
            // not a failure.
            return found;
        }
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            ClientEvent e;
            e.event = field(line, "event");
            e.pid = std::atoi(field(line, "pid").c_str());
            e.child_pid = std::atoi(field(line, "child_pid").c_str());
            auto args = line.find("\"args\": [");
            // Keeps what stands between the brackets: "args": ["--a", "--b"] gives "--a", "--b".
            // The 9 is the length of the searched text, bracket included.
            if (args != std::string::npos)
                e.args = line.substr(args + 9, line.find(']', args) - args - 9);
            found.push_back(e);
        }
        return found;
    }

    // One entry for each client launched, in order, so its size is the number of runs and an index
    // picks a particular one.
    std::vector<ClientEvent> starts() const
    {
        std::vector<ClientEvent> found;
        for (auto& e : events()) {
            if (e.event == "start")
                found.push_back(e);
        }
        return found;
    }

    // Finds one value in a flat JSON line; an absent name gives "", which atoi turns into 0. The
    // opening quote is part of the search, so "pid" does not match inside "child_pid".
    static std::string field(const std::string& line, const std::string& name)
    {
        auto at = line.find("\"" + name + "\": ");
        if (at == std::string::npos)
            return "";
        // Skips the name, its two quotes, the colon and the space: for "pid": 412 that is 3 + 4 =
        // 7 characters, landing on the 4.
        at += name.size() + 4;
        if (line[at] == '"')
            return line.substr(at + 1, line.find('"', at + 1) - at - 1);
        return line.substr(at, line.find_first_of(",}", at) - at);
    }

    // GTK also lists toplevels that are hidden, so only visible message dialogs count as open.
    static std::vector<Gtk::MessageDialog*> open_dialogs()
    {
        std::vector<Gtk::MessageDialog*> found;
        for (auto* window : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            if (dialog && dialog->get_visible())
                found.push_back(dialog);
        }
        return found;
    }

    bool wait_for(const std::function<bool()>& done, int timeout_ms = 30000)
    {
        return run_main_loop_until(done, timeout_ms);
    }

    // Constructed with the fixture, hence before SetUp creates the application, which is to read
    // this HOME.
    TempHome m_home;
    TempDir m_work;
    std::string m_saved_cwd;
    std::string m_folder;
    Glib::RefPtr<Application> m_app;
};

// ---- stopping

struct StopCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* steps;
};

// Takes WithParamInterface rather than TestWithParam, because SyncSupervisor already brings in
// ::testing::Test and a second copy of that base would be ambiguous.
class SyncStop : public SyncSupervisor, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SyncStop, EndsTheClientAndEverythingItStartedWithoutADialog)
{
    scenario(GetParam().steps);
    StreamRecorder out(STDOUT_FILENO);
    StreamRecorder err(STDERR_FILENO);
    m_app->on_sync_started(m_folder);
    // The steps print this line last before waiting, after the signal behaviour or the child has
    // been set up, so the log read below already names every process.
    ASSERT_TRUE(wait_for([&] { return out.count("[SYNC] running") == 1 && m_app->is_sync_running(); }));
    std::vector<int> pids;
    for (auto& e : events()) {
        if (e.event == "start")
            pids.push_back(e.pid);
        if (e.event == "child")
            pids.push_back(e.child_pid);
    }

    // The application stops counting as running at once, while the processes end later; the
    // message awaited next marks the end as handled.
    m_app->quit_sync_process();
    EXPECT_FALSE(m_app->is_sync_running());
    ASSERT_TRUE(wait_for([&] { return out.count("OneDrive sync process stopped.") == 1; }));
    for (int pid : pids)
        EXPECT_TRUE(wait_for([&] { return process_gone(pid); }, 10000)) << "process " << pid << " still runs";

    // Gives a wrong message or dialog time to turn up; checking for its absence straight away
    // would prove little.
    run_main_loop_until([] { return false; }, 300);
    EXPECT_EQ(err.count("Sync process exited with code"), 0);
    EXPECT_EQ(out.count("exited cleanly"), 0);
    EXPECT_TRUE(open_dialogs().empty());
    EXPECT_EQ(starts().size(), 1u);
}

// The last case exits with 0 on its own when told to stop. It must still be reported as stopped,
// which is why the test expects no "exited cleanly".
INSTANTIATE_TEST_SUITE_P(
    Supervisor, SyncStop,
    ::testing::Values(StopCase{"Waiting", R"([{"print": "running\n"}, {"wait": true}])"},
                      StopCase{"IgnoresSigterm", R"([{"on_sigterm": "ignore"}, {"print": "running\n"}, {"wait": true}])"},
                      StopCase{"StartedAChild", R"([{"spawn_child": true}, {"print": "running\n"}, {"wait": true}])"},
                      StopCase{"ExitsCleanlyOnSigterm",
                               R"([{"on_sigterm": {"print": "Received termination signal\n", "exit": 0}},
                                   {"print": "running\n"}, {"wait": true}])"}),
    [](const auto& info) { return info.param.name; });

// ---- starting and the sync switch

TEST_F(SyncSupervisor, ASecondStartRequestWhileStartingStartsNothing)
{
    scenario(R"([{"print": "running\n"}, {"wait": true}])");
    StreamRecorder out(STDOUT_FILENO);
    m_app->on_sync_started(m_folder);
    // The main loop has not run since the first request, so that start is still pending when this
    // one arrives.
    m_app->on_sync_started(m_folder);
    EXPECT_EQ(out.count("DEBUG: Sync already running or starting, ignoring"), 1);
    ASSERT_TRUE(wait_for([&] { return out.count("[SYNC] running") == 1; }));
    // The same refusal applies once the client is up, so the count goes from 1 to 2 while only one
    // client was ever launched.
    m_app->on_sync_started(m_folder);
    EXPECT_EQ(out.count("DEBUG: Sync already running or starting, ignoring"), 2);
    run_main_loop_until([] { return false; }, 300);
    EXPECT_EQ(starts().size(), 1u);
}

// Follows three presses of the switch: while starting it only changes the stored setting, while
// running it stops the client, and when idle with a known folder it starts a new one.
TEST_F(SyncSupervisor, SwitchingOffWhileStartingLetsTheStartRun)
{
    scenario(R"([{"print": "running\n"}, {"wait": true}])");
    StreamRecorder out(STDOUT_FILENO);
    m_app->on_sync_started(m_folder);
    m_app->toggle_sync();  // still -1: stores "false", stops nothing
    ASSERT_TRUE(wait_for([&] { return out.count("[SYNC] running") == 1; }));
    EXPECT_TRUE(m_app->is_sync_running());
    EXPECT_NE(test_support::read_file(m_home / ".config/nimbrel/config").find("sync_enabled=false"),
              std::string::npos);

    m_app->toggle_sync();  // running: stops it
    EXPECT_FALSE(m_app->is_sync_running());
    ASSERT_TRUE(wait_for([&] { return out.count("OneDrive sync process stopped.") == 1; }));

    m_app->toggle_sync();  // off with a folder: starts again from an idle
    // The recording spans the whole test, so the second run's line makes 2.
    ASSERT_TRUE(wait_for([&] { return out.count("[SYNC] running") == 2; }));
    EXPECT_NE(test_support::read_file(m_home / ".config/nimbrel/config").find("sync_enabled=true"),
              std::string::npos);
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(SyncSupervisor, SwitchingOnWithoutAFolderDoesNothing)
{
    scenario(R"([{"wait": true}])");
    auto settings = [&] {
        std::string path = m_home / ".config/nimbrel/config";
        // A missing file reads as empty, so settings written for the first time show up as a
        // difference just as changed ones do.
        return test_support::file_exists(path) ? test_support::read_file(path) : std::string();
    };
    std::string before = settings();
    m_app->toggle_sync();
    run_main_loop_until([] { return false; }, 300);
    EXPECT_FALSE(m_app->is_sync_running());
    EXPECT_TRUE(starts().empty());
    EXPECT_EQ(settings(), before);
}

// ---- ends that need the dialog

TEST_F(SyncSupervisor, ASecondFailureWhileTheDialogIsOpenOpensNoSecondDialog)
{
    // The output holds markup characters on purpose: the dialog's text is markup itself, so < and
    // & must arrive there as &lt; and &amp; to be shown literally.
    scenario(R"([{"print": "ERROR: <b>first</b> & co\n"}, {"exit": 1}])");
    StreamRecorder err(STDERR_FILENO);
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return open_dialogs().size() == 1; }));
    EXPECT_EQ(err.count("ERROR: Sync process exited with code 1"), 1);
    std::string text = Glib::ustring(open_dialogs()[0]->property_secondary_text()).raw();
    EXPECT_NE(text.find("<b>Exit Code:</b> 1\n<b>Output:</b>\nERROR: &lt;b&gt;first&lt;/b&gt; &amp; co"),
              std::string::npos)
        << text;

    // An open dialog does not block a new start. The second failure is still written to standard
    // error and only its dialog is left out.
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return err.count("ERROR: Sync process exited with code 1") == 2; }));
    run_main_loop_until([] { return false; }, 300);
    EXPECT_EQ(open_dialogs().size(), 1u);

    // Answered, it goes; the next failure is shown again.
    open_dialogs()[0]->response(Gtk::RESPONSE_OK);
    ASSERT_TRUE(wait_for([&] { return open_dialogs().empty(); }));
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return open_dialogs().size() == 1; }));
    // Three failures in all, of which the second had no dialog of its own.
    EXPECT_EQ(err.count("ERROR: Sync process exited with code 1"), 3);
}

TEST_F(SyncSupervisor, ALongRunsDialogShowsItsLastLines)
{
    // 40000 lines of 31 bytes make about 1.2 MB of output, of which the dialog's text must stay
    // below 8192 bytes.
    scenario(R"([{"repeat": "Uploading new file: a ... done\n", "count": 40000},
                 {"print": "ERROR: the very last words\n"}, {"exit": 3}])");
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return open_dialogs().size() == 1; }, 60000));
    std::string text = Glib::ustring(open_dialogs()[0]->property_secondary_text()).raw();
    EXPECT_LT(text.size(), 8192u);
    // The "..." line stands for what was cut, and a whole line follows it, so the cut falls on a
    // line boundary.
    EXPECT_NE(text.find("<b>Output:</b>\n...\nUploading new file: a ... done\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: the very last words\n"), std::string::npos);
}

// ---- something outside the run's group holds its output

TEST_F(SyncSupervisor, AnEndIsJudgedEvenWhileSomethingStillHoldsTheOutput)
{
    // The detached child keeps the pipe open after the client has gone: end
    // of file never comes, and the exit must be judged all the same.
    scenario(R"([{"spawn_child": "detached"}, {"print": "ERROR: gone\n"}, {"exit": 1}])");
    StreamRecorder err(STDERR_FILENO);
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return err.count("ERROR: Sync process exited with code 1") == 1; }));
    EXPECT_FALSE(m_app->is_sync_running());
    EXPECT_EQ(open_dialogs().size(), 1u);
}

TEST_F(SyncSupervisor, TheLateEndOfAStoppedRunLeavesTheNextRunAlone)
{
    // The stopped run's end is held back by a detached child on its output,
    // so a new run is already going when that end is finally handled.
    scenario(R"([{"spawn_child": "detached"}, {"print": "running\n"}, {"wait": true}])");
    StreamRecorder out(STDOUT_FILENO);
    StreamRecorder err(STDERR_FILENO);
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return out.count("[SYNC] running") == 1; }));
    m_app->quit_sync_process();
    // Started without waiting for the first run's end, so for a while the ends of two runs are
    // outstanding.
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return out.count("[SYNC] running") == 2; }));
    // Checks the test's own premise: had the first end already been handled, the overlap would not
    // have been tried at all.
    ASSERT_EQ(out.count("OneDrive sync process stopped."), 0) << "the first end came too early to show anything";

    ASSERT_TRUE(wait_for([&] { return out.count("OneDrive sync process stopped.") == 1; }));
    run_main_loop_until([] { return false; }, 300);
    // Handling the old run's end must not reset the state that now belongs to the new run; the
    // refused request below shows the same from the starting side.
    EXPECT_TRUE(m_app->is_sync_running());
    m_app->on_sync_started(m_folder);
    EXPECT_EQ(out.count("DEBUG: Sync already running or starting, ignoring"), 1);

    m_app->quit_sync_process();
    ASSERT_TRUE(wait_for([&] { return out.count("OneDrive sync process stopped.") == 2; }));
    EXPECT_EQ(err.count("Sync process exited with code"), 0);
    EXPECT_EQ(starts().size(), 2u);
}

// ---- which client runs

struct ExecutableCase {
    const char* name;
    const char* directory;  // the working directory's name
    mode_t mode;            // of ./onedrive-cli there
    bool chosen;            // whether that one is chosen
};

// Only asks for the path and starts no client, so it does without the supervisor fixture and makes
// its own home and directory.
class ClientExecutable : public ::testing::TestWithParam<ExecutableCase> {};

TEST_P(ClientExecutable, ComesFromTheWorkingDirectoryOnlyWhenItMayRun)
{
    const ExecutableCase& c = GetParam();
    TempHome home;
    TempDir root;
    std::string cwd = root / c.directory;
    test_support::make_directories(cwd);
    test_support::write_file(cwd + "/onedrive-cli", "#!/bin/sh\n");
    chmod((cwd + "/onedrive-cli").c_str(), c.mode);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    auto app = Application::create();
    std::string path = app->get_onedrive_cli_path();
    // Goes back before the checks and before root, which holds the current directory, is removed.
    ASSERT_EQ(chdir(saved), 0);

    if (c.chosen) {
        EXPECT_EQ(path, cwd + "/onedrive-cli");
    } else {
        EXPECT_NE(path, cwd + "/onedrive-cli");
        // A refused client must not come back under its relative name either.
        EXPECT_NE(path, "./onedrive-cli");
    }
}

// The odd name is full of characters special to a shell, and the path must still come back exactly
// as it is, with no quoting added.
INSTANTIATE_TEST_SUITE_P(Supervisor, ClientExecutable,
                         ::testing::Values(ExecutableCase{"Executable", "work", 0755, true},
                                           ExecutableCase{"OddDirectoryName", "it's a $(dir) `x`; & \"y\"", 0755, true},
                                           ExecutableCase{"NotExecutable", "work", 0644, false}),
                         [](const auto& info) { return info.param.name; });

// ---- the last words, however the end and the output interleave

TEST_F(SyncSupervisor, TheLastWriteIsAlwaysJudged)
{
    // Most of the output is still in the pipe when the exit is known; only
    // its very end asks for the resync.
    std::string last_write;
    // 1300 lines of 45 bytes are 58500 bytes. Together with the last line that stays under the
    // 65536 a Linux pipe holds by default, so the client can write it all and exit before anything
    // is read.
    for (int i = 0; i < 1300; ++i)
        last_write += "Uploading new file: Docs/report.txt ... done\n";
    last_write += "An application configuration change has been detected where a --resync is required\n";
    scenario("[{\"print\": " + json_string(last_write) + "}, {\"exit\": 126}]");
    StreamRecorder out(STDOUT_FILENO);
    StreamRecorder err(STDERR_FILENO);

    // How the exit and the output interleave differs from run to run, so one success would say
    // little.
    const int attempts = 25;
    for (int i = 1; i <= attempts; ++i) {
        m_app->on_sync_started(m_folder);
        ASSERT_TRUE(wait_for([&] {
            // Also stops waiting at a reported failure, so a wrong judgement fails the attempt at
            // once and not after the timeout.
            return out.count("OneDrive sync process exited cleanly.") == i ||
                   err.count("Sync process exited with code") > 0;
        })) << "attempt " << i;
        ASSERT_EQ(err.count("Sync process exited with code"), 0) << "attempt " << i;
        auto all = starts();
        // Each attempt launches two clients, the monitor run and its resync retry. After attempt 3
        // there are 6 starts, and the two of that attempt have the indexes 4 and 5.
        ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * i));
        EXPECT_EQ(all[2 * i - 2].args.find("--resync"), std::string::npos);
        EXPECT_NE(all[2 * i - 1].args.find("\"--resync\", \"--resync-auth\""), std::string::npos);
    }
    EXPECT_EQ(out.count("DEBUG: Resync required, retrying automatically."), attempts);
}

}  // namespace

/*
 * Runs a scripted client in place of the real one and reads back what happened. A test writes a
 * scenario file, the program starts the copied client from the working directory, and environment
 * variables lead that client to its scenario and its log. The log is parsed anew on each request,
 * so a test can poll it while the main loop runs. Recorded streams work the same way: output goes
 * to a file that can be searched at any time.
 */
#include "support/standin_client.h"

#include <glibmm/fileutils.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

namespace {

void flush_streams()
{
    std::cout.flush();
    std::cerr.flush();
}

std::string field(const std::string& line, const std::string& name)
{
    // The opening quote is part of the search, so looking for pid does not match inside
    // "child_pid".
    auto at = line.find("\"" + name + "\": ");
    if (at == std::string::npos)
        return "";
    // Skips the name, its two quotes, the colon and the space: 7 characters for "pid": , which
    // leaves at on the value.
    at += name.size() + 4;
    if (line[at] == '"')
        return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

}  // namespace

StreamRecorder::StreamRecorder(int fd) : m_fd(fd), m_path(m_dir / "stream")
{
    // Text buffered so far belongs to the original stream and must leave before the descriptor
    // changes.
    flush_streams();
    m_saved = dup(fd);
    int file = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The copy made by dup2 does not inherit close-on-exec, so processes started from here on
    // write to the recording too.
    dup2(file, fd);
    close(file);
}

StreamRecorder::~StreamRecorder()
{
    // Buffered text still belongs in the recording, so it goes out before the real stream is put
    // back.
    flush_streams();
    dup2(m_saved, m_fd);
    close(m_saved);
    if (!::testing::Test::HasFailure())
        return;
    std::string recorded = text();
    // Keeps the last 20000 bytes, where the reason for a failure is most likely to be.
    if (recorded.size() > 20000)
        recorded = recorded.substr(recorded.size() - 20000);
    if (write(m_fd, recorded.data(), recorded.size()) < 0)
        return;
}

std::string StreamRecorder::text() const
{
    flush_streams();
    return read_file(m_path);
}

int StreamRecorder::count(const std::string& needle) const
{
    std::string all = text();
    int n = 0;
    // Moves on by one character, so overlapping matches count separately: "aa" is found twice in
    // "aaa".
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
        ++n;
    return n;
}

StandinClient::StandinClient()
{
    const char* source = std::getenv("NIMBREL_SOURCE_DIR");
    if (!source) {
        ADD_FAILURE() << "NIMBREL_SOURCE_DIR is not set";
        return;
    }
    write_file(m_work / "onedrive-cli", read_file(std::string(source) + "/tests/support/onedrive-cli"));
    // write_file() creates a plain file, which could not be executed without this.
    chmod((m_work / "onedrive-cli").c_str(), 0755);
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(m_work.path().c_str()) != 0)
        ADD_FAILURE() << "cannot enter " << m_work.path();
    m_saved_cwd = cwd;
    // Set in the test's own environment, from which the processes it starts inherit them.
    setenv("NIMBREL_STANDIN_SCENARIO", (m_work / "scenario.json").c_str(), 1);
    setenv("NIMBREL_STANDIN_LOG", (m_work / "client-log.jsonl").c_str(), 1);
}

StandinClient::~StandinClient()
{
    // Must come first: the log with the process ids is deleted with m_work once this body has
    // ended.
    kill_all();
    if (chdir(m_saved_cwd.c_str()) != 0)
        ADD_FAILURE() << "could not go back to " << m_saved_cwd;
}

void StandinClient::scenario(const std::string& monitor_steps, const std::string& resync_steps)
{
    // Both step lists are pasted in as raw JSON, so free text inside them has to go through
    // json_string() first.
    scenario_file("{\"runs\": [{\"when\": [\"--resync\"], \"steps\": " + resync_steps +
                  "}, {\"when\": [\"--monitor\"], \"steps\": " + monitor_steps + "}]}");
}

void StandinClient::scenario_file(const std::string& json) { write_file(m_work / "scenario.json", json); }

std::vector<ClientEvent> StandinClient::events() const
{
    std::vector<ClientEvent> found;
    std::string log;
    try {
        log = Glib::file_get_contents(m_work / "client-log.jsonl");
    } catch (const Glib::FileError&) {
        // There is no log until a client has written one, which counts as no events.
        return found;
    }
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        ClientEvent e;
        e.event = field(line, "event");
        e.pid = std::atoi(field(line, "pid").c_str());
        // A missing field reads as "" and becomes 0, which kill_all() skips.
        e.child_pid = std::atoi(field(line, "child_pid").c_str());
        auto args = line.find("\"args\": [");
        // Skips the 9 characters of "args": [ and stops before the next closing bracket, leaving
        // for example "--monitor", "--verbose".
        if (args != std::string::npos)
            e.args = line.substr(args + 9, line.find(']', args) - args - 9);
        found.push_back(e);
    }
    return found;
}

std::vector<ClientEvent> StandinClient::starts() const
{
    std::vector<ClientEvent> found;
    for (auto& e : events())
        if (e.event == "start")
            found.push_back(e);
    return found;
}

void StandinClient::kill_all() const
{
    for (auto& event : events()) {
        for (int pid : {event.pid, event.child_pid}) {
            // kill() with 0 would signal the test's own process group, and with -1 nearly every
            // process it may reach.
            if (pid <= 0)
                continue;
            kill(pid, SIGKILL);
            run_main_loop_until([pid] { return process_gone(pid); }, 10000);
        }
    }
}

bool process_gone(int pid)
{
    // Signal 0 delivers nothing and only asks whether the process can be signalled. A zombie still
    // answers, so its state is looked up below.
    if (kill(pid, 0) != 0)
        return true;
    std::string stat;
    try {
        stat = Glib::file_get_contents("/proc/" + std::to_string(pid) + "/stat");
    } catch (const Glib::FileError&) {
        return true;
    }
    // The line reads like 42 (name) Z 1, and the name may itself contain parentheses, so the state
    // is found from the last one.
    auto close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.compare(close_paren + 2, 1, "Z") == 0;
}

std::string json_string(const std::string& text)
{
    std::string json = "\"";
    for (char c : text) {
        // Quotes, backslashes and newlines are escaped; other control characters pass through
        // unchanged.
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

}  // namespace test_support

#pragma once

// The stand-in client (tests/support/onedrive-cli) set up in a working
// directory of the test's, and what the test reads back: its log of starts,
// children and ends, and the program's own standard streams. Tests that use
// it run inside the sandbox: the program signals client processes it finds.
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace test_support {

// Sends one of the program's standard streams to a file the test can read at
// any moment; a failing test shows the end of what was recorded.
class StreamRecorder {
public:
    explicit StreamRecorder(int fd);
    ~StreamRecorder();
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    std::string text() const;
    int count(const std::string& needle) const;

private:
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

// The stand-in in a fresh working directory, which becomes the current one
// (the program finds ./onedrive-cli first) until the object goes.
class StandinClient {
public:
    StandinClient();
    ~StandinClient();
    StandinClient(const StandinClient&) = delete;
    StandinClient& operator=(const StandinClient&) = delete;

    // Monitor runs play `monitor_steps`; resync runs play `resync_steps`.
    void scenario(const std::string& monitor_steps, const std::string& resync_steps = "[{\"exit\": 0}]");
    // A whole scenario file.
    void scenario_file(const std::string& json);

    std::vector<ClientEvent> events() const;
    std::vector<ClientEvent> starts() const;
    // Kills every process the stand-in logged and waits until each is gone.
    void kill_all() const;

    const std::string& directory() const { return m_work.path(); }

private:
    TempDir m_work;
    std::string m_saved_cwd;
};

bool process_gone(int pid);
// `text` as a JSON string literal.
std::string json_string(const std::string& text);

}  // namespace test_support

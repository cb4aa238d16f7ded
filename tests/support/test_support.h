#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/run_command.h"

typedef struct _SoupServer SoupServer;

namespace test_support {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or, with nullptr, unsets) an environment variable for the object's
// lifetime and puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_saved;
    bool m_had_value = false;
};

// Points HOME at a fresh temporary directory for the object's lifetime, so a
// test never reads or writes the real home directory. XDG_CONFIG_HOME is
// unset meanwhile: a developer's own value would lead the settings there.
class TempHome {
public:
    TempHome();

    const std::string& path() const { return m_dir.path(); }
    std::string operator/(const std::string& name) const { return m_dir / name; }

private:
    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_config_home{"XDG_CONFIG_HOME", nullptr};
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
void make_directories(const std::string& path);

// Puts `server` on a free port of 127.0.0.1 (never a fixed port: tests run in
// parallel) and answers that port, or 0 with a test failure when it cannot.
int listen_on_loopback(SoupServer* server);

// Runs the default main context until `done` answers true or `timeout_ms`
// passes; returns what `done` answered last.
bool run_main_loop_until(const std::function<bool()>& done, int timeout_ms = 5000);

// The real clients at hand: the installed 2.4 (/usr/bin/onedrive) when it is
// there, and the 2.5 that scripts/fetch-client-2.5 unpacks below the build
// directory when it could be fetched.
std::vector<std::string> real_clients();

// The stand-in Graph service (tests/e2e/graph_service.py) on the sandbox's
// private network, serving from a folder of its own (its state.json, its
// requests log); it ends with the object.
class GraphService {
public:
    GraphService() = default;
    ~GraphService();
    GraphService(const GraphService&) = delete;
    GraphService& operator=(const GraphService&) = delete;

    // Starts it and waits until it says it is ready: false if it does not.
    bool start();
    std::string operator/(const std::string& name) const { return m_dir / name; }

private:
    TempDir m_dir;
    int m_pid = 0;
};

// Runs `argv` (run_command_async) on the main loop until it ends, failing
// the test when it cannot start or takes over a minute.
CommandResult run_and_wait(const std::vector<std::string>& argv);

}  // namespace test_support

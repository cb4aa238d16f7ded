#include "support/test_support.h"

#include <glibmm/main.h>
#include <glibmm/spawn.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

TempDir::TempDir()
{
    // mkdtemp() replaces the six X characters in place, so pattern holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // A test may have taken away its own access to the directory, which would block the removal.
    // Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
    if (const char* old = std::getenv(name)) {
        // Keeps a variable that was set but empty apart from one that was not set at all.
        m_had_value = true;
        // Copied before the change below, which can invalidate the pointer from getenv().
        m_saved = old;
    }
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had_value)
        ::setenv(m_name.c_str(), m_saved.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

TempHome::TempHome() : m_home("HOME", m_dir.path().c_str()) {}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened gives an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string& path)
{
    std::error_code ignored;
    // Does not follow links, so a dangling symbolic link counts as existing.
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

void make_directories(const std::string& path) { std::filesystem::create_directories(path); }

int listen_on_loopback(SoupServer* server)
{
    GError* error = nullptr;
    // Port 0 lets the system choose a free port; the real number is read back from the server's
    // addresses.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        ADD_FAILURE() << "cannot listen on loopback: " << (error ? error->message : "unknown error");
        g_clear_error(&error);
        return 0;
    }
    GSList* uris = soup_server_get_uris(server);
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    // The caller owns both the list and the addresses in it.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

bool run_main_loop_until(const std::function<bool()>& done, int timeout_ms)
{
    auto context = Glib::MainContext::get_default();
    // The steady clock is not affected when the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        // One last check, because the condition may have come true during the final iteration.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // Wake at least every 10 ms so the deadline is honoured without events.
        auto wake = Glib::signal_timeout().connect([] { return false; }, 10);
        context->iteration(true);
        // When another event ended the iteration the timer is still waiting, and without this such
        // timers would pile up.
        wake.disconnect();
    }
    return true;
}

std::vector<std::string> real_clients()
{
    std::vector<std::string> clients;
    if (::access("/usr/bin/onedrive", X_OK) == 0)
        clients.emplace_back("/usr/bin/onedrive");
    const char* build = std::getenv("NIMBREL_BUILD_DIR");
    const std::string unpacked = std::string(build ? build : "build/asan") + "/clients/2.5/root/usr/bin/onedrive";
    if (::access(unpacked.c_str(), X_OK) == 0)
        clients.push_back(unpacked);
    return clients;
}

CommandResult run_and_wait(const std::vector<std::string>& argv)
{
    bool done = false;
    CommandResult result;
    run_command_async(argv, [&](const CommandResult& r) {
        result = r;
        done = true;
    });
    EXPECT_TRUE(run_main_loop_until([&] { return done; }, 60000));
    EXPECT_TRUE(result.started) << argv.front();
    return result;
}

GraphService::~GraphService()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

bool GraphService::start()
{
    const std::string e2e = std::string(std::getenv("NIMBREL_SOURCE_DIR")) + "/tests/e2e";
    Glib::spawn_async(e2e, std::vector<std::string>{"python3", e2e + "/graph_service.py", m_dir.path()},
                      Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup(), &m_pid);
    for (int i = 0; i < 300 && !file_exists(m_dir / "ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return file_exists(m_dir / "ready");
}

}  // namespace test_support

#include "core/other_clients.h"

#include "core/own_clients.h"
#include "core/process_info.h"

#include <glib.h>
#include <glibmm/main.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

constexpr const char* confdir_option = "--confdir";
// The client's options that sync (2.5's --sync, 2.4's --synchronize).
constexpr const char* sync_options[] = {"--monitor", "-m", "--sync", "-s", "--synchronize"};

std::string base_name(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_client_name(const std::string& name)
{
    return std::any_of(std::begin(OtherClients::client_names), std::end(OtherClients::client_names),
                       [&](const char* client) { return name == client; });
}

std::string normal(const std::string& path)
{
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    std::string text = error ? std::filesystem::path(path).lexically_normal().string() : canonical.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

OtherClients::OtherClients(const OwnClients& own, ConfigDirectory config_directory)
    : m_own(own), m_config_directory(std::move(config_directory))
{
    m_found.signal_ended().connect([](pid_t pid) {
        g_debug("The other OneDrive client (process %d) has ended.", static_cast<int>(pid));
    });
    m_found.signal_emptied().connect(sigc::mem_fun(*this, &OtherClients::on_all_ended));
}

OtherClients::~OtherClients() = default;

std::vector<std::string> OtherClients::client_arguments(const std::vector<std::string>& command_line)
{
    for (std::size_t i = 0; i < command_line.size(); ++i)
        if (is_client_name(base_name(command_line[i])))
            return {command_line.begin() + static_cast<std::ptrdiff_t>(i) + 1, command_line.end()};
    if (command_line.empty())
        return {};
    return {command_line.begin() + 1, command_line.end()};
}

OtherClients::Invocation OtherClients::read_invocation(const std::vector<std::string>& arguments)
{
    Invocation invocation;
    const std::string with_value = std::string(confdir_option) + "=";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--")
            break;
        if (std::find(std::begin(sync_options), std::end(sync_options), word) != std::end(sync_options))
            invocation.syncs = true;
        else if (word == confdir_option && i + 1 < arguments.size())
            invocation.config_dir = arguments[++i];
        else if (word.rfind(with_value, 0) == 0)
            invocation.config_dir = word.substr(with_value.size());
    }
    return invocation;
}

std::string OtherClients::resolve_config_dir(const std::optional<std::string>& config_dir, const ProcessPlace& place)
{
    auto from_working_directory = [&](const std::string& path) {
        return !path.empty() && path[0] != '/' ? place.working_directory + "/" + path : path;
    };
    if (config_dir && !config_dir->empty()) {
        const std::string& given = *config_dir;
        if (given == "~" || given.rfind("~/", 0) == 0)
            return place.home + given.substr(1);
        return from_working_directory(given);
    }
    if (place.xdg_config_home && !place.xdg_config_home->empty())
        return from_working_directory(*place.xdg_config_home) + "/onedrive";
    return place.home + "/.config/onedrive";
}

bool OtherClients::same_directory(const std::string& a, const std::string& b) { return normal(a) == normal(b); }

bool OtherClients::check()
{
    const auto own_directory = m_config_directory();
    const bool was_running = is_running();
    if (!own_directory)
        return was_running;
    const uid_t me = getuid();
    const pid_t self = getpid();
    for (pid_t pid : process_info::processes()) {
        if (pid == self || m_own.started_here(pid))
            continue;
        if (m_found.contains(pid))
            continue;
        if (!is_client_name(process_info::name(pid)) || process_info::user(pid) != me)
            continue;
        const auto start_time = process_info::start_time(pid);
        const Invocation invocation = read_invocation(client_arguments(process_info::command_line(pid)));
        if (!start_time || !invocation.syncs)
            continue;
        ProcessPlace place;
        place.home = process_info::environment_variable(pid, "HOME").value_or(std::string(g_get_home_dir()));
        place.xdg_config_home = process_info::environment_variable(pid, "XDG_CONFIG_HOME");
        place.working_directory = process_info::working_directory(pid);
        if (!same_directory(resolve_config_dir(invocation.config_dir, place), *own_directory))
            continue;
        auto process = OutsideProcess::open(pid, *start_time);
        if (!process)
            continue;  // gone meanwhile
        g_debug("Another OneDrive client (process %d) is syncing this account.", static_cast<int>(pid));
        m_found.add(std::move(process));
    }
    if (is_running() != was_running)
        m_running_changed.emit(is_running());
    return is_running();
}

void OtherClients::on_all_ended()
{
    auto waiting = std::move(m_when_stopped);
    m_when_stopped.clear();
    m_running_changed.emit(false);
    for (auto& done : waiting)
        done();
}

void OtherClients::stop(std::function<void()> done)
{
    // Afresh: one started since the last look is stopped too.
    check();
    if (m_found.empty()) {
        done();
        return;
    }
    m_when_stopped.push_back(std::move(done));
    g_debug("Stopping the other OneDrive clients of this account.");
    m_found.stop_all();
}

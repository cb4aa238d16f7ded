#include "core/client.h"

#include "core/big_delete.h"
#include "core/client_files.h"
#include "core/outside_process_set.h"
#include "core/shell_quote.h"

#include <glib.h>
#include <glibmm/main.h>

#include <cctype>
#include <cstdio>
#include <glib.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* client_name = "onedrive-cli";

struct Candidate {
    const char* path;
    bool relative_to_working_directory;
};

// The one list of places, in the order they are tried; the bare name on
// PATH comes after them.
constexpr Candidate candidates[] = {
    {"./onedrive-cli", true},           {"/usr/bin/onedrive-cli", false}, {"/usr/local/bin/onedrive-cli", false},
    {"/usr/bin/onedrive", false},       {"/usr/local/bin/onedrive", false}, {"../onedrive-cli", true},
};

// Line-buffered standard output, so the client's progress reaches the pipe
// line by line instead of in 4 KiB blocks (its C library buffers a pipe
// fully). stdbuf execs the client, so the process started is the client.
constexpr const char* line_buffered[] = {"stdbuf", "-oL"};

// Line by line, a client syncing a hundred files a second would wake the
// program for each line, and every screen would follow each one. Read a
// tenth of a second apart, the lines of that time come in one piece: still
// sooner than the eye follows a list, and a tenth of the work.
constexpr std::chrono::milliseconds monitor_output_wait{100};

bool executable_file(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string working_directory()
{
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer))
        return {};
    return buffer;
}

bool before_2_5(const Client::Version& version)
{
    return version && ((*version)[0] < 2 || ((*version)[0] == 2 && (*version)[1] < 5));
}

}  // namespace

Client::Client()
    : m_executable(find_executable(Use::Continuous)),
      m_one_off_executable(find_executable(Use::OneOff)),
      m_leftovers(std::make_unique<OutsideProcessSet>())
{
    follow_leftovers();
}

Client::Client(std::string executable)
    : m_executable(executable),
      m_one_off_executable(std::move(executable)),
      m_leftovers(std::make_unique<OutsideProcessSet>())
{
    follow_leftovers();
}

Client::Client(const std::string& executable, std::string config_dir)
    : m_executable(executable.empty() ? find_executable(Use::Continuous) : executable),
      m_one_off_executable(executable.empty() ? find_executable(Use::OneOff) : executable),
      m_config_dir(std::move(config_dir)),
      m_leftovers(std::make_unique<OutsideProcessSet>())
{
    follow_leftovers();
}

Client::~Client() = default;

void Client::mark_as_own(ChildOptions& options) const
{
    options.end_with_program = true;
    std::weak_ptr<OwnClients> own = m_own;
    // The client reads the directory its environment (inherited from the
    // program) names; read now, as the client reads it when it starts.
    const std::string config_dir = client_files::config_directory(m_config_dir).value_or("");
    options.on_spawned = [own, config_dir](pid_t pid) {
        if (auto records = own.lock())
            records->add(pid, config_dir);
    };
    options.on_reaped = [own](pid_t pid) {
        if (auto records = own.lock())
            records->remove(pid);
    };
}

std::string Client::find_executable(Use use)
{
    for (const Candidate& candidate : candidates) {
        if (candidate.relative_to_working_directory && use == Use::OneOff)
            continue;
        if (!executable_file(candidate.path))
            continue;
        // Made absolute, so that a later change of directory cannot change it
        // (the parent's one stays as it is).
        if (std::string(candidate.path).rfind("./", 0) == 0) {
            std::string cwd = working_directory();
            return cwd.empty() ? candidate.path : cwd + "/" + (candidate.path + 2);
        }
        return candidate.path;
    }
    return client_name;
}

Client::Version Client::parse_version(const std::string& output)
{
    for (auto at = output.find('v'); at != std::string::npos; at = output.find('v', at + 1)) {
        std::vector<int> numbers;
        auto pos = at + 1;
        while (pos < output.size() && std::isdigit(static_cast<unsigned char>(output[pos]))) {
            int number = 0;
            while (pos < output.size() && std::isdigit(static_cast<unsigned char>(output[pos])) && number < 100000)
                number = number * 10 + (output[pos++] - '0');
            numbers.push_back(number);
            if (numbers.size() == 3 || pos >= output.size() || output[pos] != '.')
                break;
            ++pos;
        }
        if (numbers.size() >= 2) {
            numbers.resize(3, 0);
            return numbers;
        }
    }
    return std::nullopt;
}

bool Client::knows_display_quota(const Version& version) { return !before_2_5(version); }

std::vector<std::string> Client::force_sync_arguments(const Version& version, const std::string& relative_path)
{
    const char* sync = before_2_5(version) ? synchronize_option : sync_option;
    // The client's option parser reads a following "--" or "--verbose" as an
    // option and then misses the folder: such a name goes in the option's
    // own argument, which both series read whole.
    if (!relative_path.empty() && relative_path.front() == '-')
        return {sync, std::string(single_directory_option) + "=" + relative_path};
    return {sync, single_directory_option, relative_path};
}

std::vector<std::string> Client::login_arguments(const Version& version, bool reauth)
{
    // The first attempt asks the quota, so that a client already signed in
    // ends at once; a client without the option signs in with --reauth.
    bool quota = !reauth && knows_display_quota(version);
    return {quota ? display_quota_option : reauth_option, verbose_option};
}

std::vector<std::string> Client::library_query_arguments(const Version& version, const std::string& site)
{
    // The option's own argument in one word, so that a site named "-x" is
    // not read as an option.
    const char* option = before_2_5(version) ? o365_drive_id_option : sharepoint_drive_id_option;
    return {std::string(option) + "=" + site};
}

bool Client::rejects_display_quota(const std::string& output)
{
    return output.find("Unrecognized option --display-quota") != std::string::npos;
}

std::vector<std::string> Client::monitor_arguments(const std::string& sync_dir, bool resync)
{
    std::vector<std::string> arguments{monitor_option, syncdir_option, sync_dir};
    if (resync) {
        // --resync alone would ask for a confirmation on standard input.
        arguments.push_back(resync_option);
        arguments.push_back(resync_auth_option);
    }
    return arguments;
}

std::vector<std::string> Client::report_arguments(Report report)
{
    return {report == Report::SyncStatus ? sync_status_option : config_option};
}

std::vector<std::string> Client::graphical_session_variables()
{
    return {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
}

std::string Client::describe(const std::vector<std::string>& argv)
{
    auto plain = [](const std::string& word) {
        return !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                      "0123456789-_./=:,+@%") == std::string::npos;
    };
    std::string line;
    for (const auto& word : argv)
        line += (line.empty() ? "" : " ") + (plain(word) ? word : shell_quote(word));
    return line;
}

std::vector<std::string> Client::with(const std::string& executable, std::vector<std::string> arguments) const
{
    // First, so that nothing the other arguments hold can be read as it.
    if (!m_config_dir.empty())
        arguments.insert(arguments.begin(), {confdir_option, m_config_dir});
    arguments.insert(arguments.begin(), executable);
    return arguments;
}

void Client::set_config_dir(std::string config_dir) { m_config_dir = std::move(config_dir); }

ChildOptions Client::monitor_options(const std::string& sync_dir, bool resync) const
{
    ChildOptions options;
    options.argv = with(m_executable, monitor_arguments(sync_dir, resync));
    options.argv.insert(options.argv.begin(), std::begin(line_buffered), std::end(line_buffered));
    options.output_wait = monitor_output_wait;
    mark_as_own(options);
    return options;
}

ChildOptions Client::login_options(bool reauth) const
{
    ChildOptions options;
    // The version known is the one-off executable's: it speaks for the
    // sign-in's only when both are the same program.
    const Version version = m_executable == m_one_off_executable ? m_version : Version{};
    options.argv = with(m_executable, login_arguments(version, reauth));
    options.unset_env = graphical_session_variables();
    options.keep_stdin = true;
    mark_as_own(options);
    return options;
}

std::vector<std::string> Client::force_sync_argv(const std::string& relative_path) const
{
    return with(m_one_off_executable, force_sync_arguments(m_version, relative_path));
}

std::vector<std::string> Client::report_argv(Report report) const
{
    return with(m_one_off_executable, report_arguments(report));
}

std::shared_ptr<ChildProcess> Client::start_monitor(const std::string& sync_dir, bool resync,
                                                    ChildProcess::OutputSlot on_output, ChildProcess::EndSlot on_end)
{
    ChildOptions options = monitor_options(sync_dir, resync);
    g_debug("Launching: exec %s", describe(options.argv).c_str());
    return ChildProcess::start(std::move(options), std::move(on_output), std::move(on_end));
}

std::shared_ptr<ChildProcess> Client::start_forced_deletion(const std::string& sync_dir,
                                                            ChildProcess::OutputSlot on_output,
                                                            ChildProcess::EndSlot on_end)
{
    // The monitor's executable stopped: the same one deletes. The version
    // known speaks for it only when it is the one-off executable too.
    const Version version = m_executable == m_one_off_executable ? m_version : Version{};
    ChildOptions options;
    options.argv = with(m_executable, big_delete::force_arguments(version, sync_dir));
    options.argv.insert(options.argv.begin(), std::begin(line_buffered), std::end(line_buffered));
    options.output_wait = monitor_output_wait;
    mark_as_own(options);
    g_debug("Launching the deletion the user allowed: exec %s", describe(options.argv).c_str());
    return ChildProcess::start(std::move(options), std::move(on_output), std::move(on_end));
}

std::shared_ptr<ChildProcess> Client::start_login(bool reauth, ChildProcess::OutputSlot on_output,
                                                  ChildProcess::EndSlot on_end)
{
    ChildOptions options = login_options(reauth);
    g_debug("Login command: %s", describe(options.argv).c_str());
    return ChildProcess::start(std::move(options), std::move(on_output), std::move(on_end));
}

void Client::run_report(Report report, std::function<void(const CommandResult&)> on_done)
{
    ChildOptions options;
    options.argv = report_argv(report);
    mark_as_own(options);
    run_command_async(std::move(options), std::move(on_done));
}

void Client::run_query(std::vector<std::string> arguments, std::function<void(const CommandResult&)> on_done)
{
    // A further account's directory comes first through with(); the first
    // account's default one is named too, so that a query beside the running
    // monitor reads the same configuration whatever the client's defaults.
    // A second --confdir would win over the account's own.
    if (auto directory = client_files::config_directory(); m_config_dir.empty() && directory) {
        arguments.push_back(confdir_option);
        arguments.push_back(*directory);
    }
    ChildOptions options;
    options.argv = with(m_one_off_executable, std::move(arguments));
    mark_as_own(options);
    g_debug("Asking the client: %s", describe(options.argv).c_str());
    run_command_async(std::move(options), std::move(on_done));
}

void Client::run_library_query(const std::string& site, std::function<void(const CommandResult&)> on_done)
{
    std::weak_ptr<bool> alive = m_lifetime;
    when_version_known([this, alive, site, on_done = std::move(on_done)] {
        if (alive.expired())
            return;
        ChildOptions options;
        options.argv = with(m_one_off_executable, library_query_arguments(m_version, site));
        mark_as_own(options);
        g_debug("Asking the client: %s", describe(options.argv).c_str());
        run_command_async(std::move(options), [alive, on_done](const CommandResult& result) {
            if (!alive.expired())
                on_done(result);
        }, ChildOptions::ErrorStream::joined);
    });
}

void Client::when_version_known(std::function<void()> then)
{
    if (version_known()) {
        std::weak_ptr<bool> alive = m_lifetime;
        Glib::signal_idle().connect_once(
            [alive, then = std::move(then)] {
                if (!alive.expired())
                    then();
            },
            Glib::PRIORITY_DEFAULT);
        return;
    }
    m_waiting_for_version.push_back(std::move(then));
    if (m_version_pending)
        return;
    m_version_asked = true;
    m_version_pending = true;
    std::weak_ptr<bool> alive = m_lifetime;
    ChildOptions options;
    options.argv = with(m_one_off_executable, {version_option});
    mark_as_own(options);
    run_command_async(std::move(options), [this, alive](const CommandResult& result) {
        if (alive.expired())
            return;
        m_version = parse_version(result.output);
        m_version_pending = false;
        auto waiting = std::move(m_waiting_for_version);
        m_waiting_for_version.clear();
        for (auto& then : waiting)
            then();
    });
}

void Client::run_force_sync(const std::string& relative_path, std::function<void(const CommandResult&)> on_done)
{
    std::weak_ptr<bool> alive = m_lifetime;
    when_version_known([this, alive, relative_path, on_done = std::move(on_done)] {
        if (alive.expired())
            return;
        ChildOptions options;
        options.argv = force_sync_argv(relative_path);
        mark_as_own(options);
        run_command_async(std::move(options), on_done);
    });
}

void Client::follow_leftovers()
{
    m_leftovers->signal_ended().connect([this](pid_t pid) { m_own->remove(pid); });
    m_leftovers->signal_emptied().connect(sigc::mem_fun(*this, &Client::after_leftovers));
}

// Every client of the account is gone: a lock file left by one is stale
// (the client keeps none; older ones did).
void Client::after_leftovers()
{
    if (auto lock = client_files::lock_file(m_config_dir))
        std::remove(lock->c_str());
    auto waiting = std::move(m_after_leftovers);
    m_after_leftovers.clear();
    for (auto& step : waiting)
        step();
}

void Client::end_leftovers(std::function<void()> then)
{
    g_debug("Looking for clients an earlier Nimbrel left running...");
    m_after_leftovers.push_back(std::move(then));
    // A second call while the first is under way waits for the same ends.
    if (m_after_leftovers.size() > 1)
        return;
    for (const OwnClients::Record& record : m_own->leftovers()) {
        auto process = OutsideProcess::open(record.pid, record.start_time);
        if (!process) {
            m_own->remove(record.pid);
            continue;
        }
        g_debug("Ending the client an earlier Nimbrel left running (process %d).", static_cast<int>(record.pid));
        m_leftovers->add(std::move(process));
    }
    if (!m_leftovers->empty()) {
        m_leftovers->stop_all();
        return;
    }
    std::weak_ptr<bool> alive = m_lifetime;
    Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired())
            after_leftovers();
    });
}

#pragma once

#include "core/child_process.h"
#include "core/own_clients.h"
#include "core/run_command.h"

#include <sigc++/signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The OneDrive command-line client this program drives: which executable it
// is (found once), which version it is (asked once, when first needed) and
// everything that differs between its versions. Every client process starts
// here. The argument builders are plain static functions, testable without a
// process.
class Client {
public:
    // (major, minor, patch), from "onedrive v2.5.11" or "onedrive v2.4.23-1".
    using Version = std::optional<std::vector<int>>;

    // The client's reports, which run offline and print and end.
    enum class Report { SyncStatus, Config };

    // Options of the client, one place each.
    static constexpr const char* monitor_option = "--monitor";
    static constexpr const char* syncdir_option = "--syncdir";
    static constexpr const char* resync_option = "--resync";
    static constexpr const char* resync_auth_option = "--resync-auth";
    static constexpr const char* version_option = "--version";
    static constexpr const char* sync_option = "--sync";                 // 2.5.0 on
    static constexpr const char* synchronize_option = "--synchronize";   // before 2.5.0, rejected from 2.5.11
    static constexpr const char* single_directory_option = "--single-directory";
    static constexpr const char* display_quota_option = "--display-quota";  // 2.5.0 on
    static constexpr const char* reauth_option = "--reauth";
    static constexpr const char* verbose_option = "--verbose";
    static constexpr const char* sync_status_option = "--display-sync-status";
    static constexpr const char* config_option = "--display-config";
    static constexpr const char* confdir_option = "--confdir";
    static constexpr const char* sharepoint_drive_id_option = "--get-sharepoint-drive-id";  // 2.5.0 on
    static constexpr const char* o365_drive_id_option = "--get-O365-drive-id";  // before 2.5.0, removed in 2.5.11

    // Finds the executable now, relative to the current working directory.
    Client();
    // The given executable, for tests and for callers that know it.
    explicit Client(std::string executable);
    // For an account's own configuration directory (""s as in set_config_dir()),
    // with the given executable, or the ones found when it is "".
    Client(const std::string& executable, std::string config_dir);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Where the client may be, in order: ./onedrive-cli (made absolute),
    // /usr/bin/onedrive-cli, /usr/local/bin/onedrive-cli, /usr/bin/onedrive,
    // /usr/local/bin/onedrive, ../onedrive-cli; else the bare name
    // onedrive-cli, looked up on PATH. One-off runs (reports, the version,
    // a forced sync) skip the two places relative to the working directory:
    // a client shipped beside the program runs the monitor and the sign-in,
    // an installed one answers the reports.
    enum class Use { Continuous, OneOff };
    static std::string find_executable(Use use = Use::Continuous);
    // The configuration directory every run of this client is given with
    // --confdir (an account's own); "" for none: the client's default, as
    // for the first account, whose runs carry no --confdir at all.
    const std::string& config_dir() const { return m_config_dir; }
    void set_config_dir(std::string config_dir);

    // The monitor's and the sign-in's executable.
    const std::string& executable() const { return m_executable; }
    // The reports', the version's and the forced sync's executable.
    const std::string& one_off_executable() const { return m_one_off_executable; }

    // The one-off executable's version, once `--version` has answered (nullopt before, and when
    // the answer could not be read).
    const Version& version() const { return m_version; }
    bool version_known() const { return m_version_asked && !m_version_pending; }
    // Runs `then` on the main loop once the version has been asked (at once,
    // from an idle, when it already has); asks it at most once.
    void when_version_known(std::function<void()> then);

    // ---- what differs between versions; an unknown version gets the newer form
    static Version parse_version(const std::string& output);
    static bool knows_display_quota(const Version& version);
    // A path starting with "-" comes as "--single-directory=PATH".
    static std::vector<std::string> force_sync_arguments(const Version& version, const std::string& relative_path);
    static std::vector<std::string> login_arguments(const Version& version, bool reauth);
    // The sign-in's output says the client predates --display-quota (2.4.x,
    // Debian 12's version): it refuses the first attempt, but signs in with --reauth.
    static bool rejects_display_quota(const std::string& output);
    static std::vector<std::string> monitor_arguments(const std::string& sync_dir, bool resync);
    static std::vector<std::string> report_arguments(Report report);
    // The query that lists a SharePoint site's libraries with their drive ids.
    static std::vector<std::string> library_query_arguments(const Version& version, const std::string& site);

    // The variables that make 2.5.11 and later open a browser on a localhost
    // redirect by themselves and never print the URL the program shows in its
    // own window.
    static std::vector<std::string> graphical_session_variables();

    // `argv` as a shell would read it, for the log: plain words as they are,
    // any other quoted.
    static std::string describe(const std::vector<std::string>& argv);

    // ---- complete starts, for this client's executable and version
    ChildOptions monitor_options(const std::string& sync_dir, bool resync) const;
    ChildOptions login_options(bool reauth) const;
    std::vector<std::string> force_sync_argv(const std::string& relative_path) const;
    std::vector<std::string> report_argv(Report report) const;

    std::shared_ptr<ChildProcess> start_monitor(const std::string& sync_dir, bool resync,
                                                ChildProcess::OutputSlot on_output, ChildProcess::EndSlot on_end);
    // The one run that lets a big deletion through (big_delete::force_arguments),
    // with the monitor's executable, on its output as the monitor's is read.
    std::shared_ptr<ChildProcess> start_forced_deletion(const std::string& sync_dir, ChildProcess::OutputSlot on_output,
                                                        ChildProcess::EndSlot on_end);
    std::shared_ptr<ChildProcess> start_login(bool reauth, ChildProcess::OutputSlot on_output,
                                              ChildProcess::EndSlot on_end);
    void run_report(Report report, std::function<void(const CommandResult&)> on_done);
    // A query of the account (`arguments`, e.g. --display-quota) beside the
    // monitor, as the reports run: the one-off executable, whose version is
    // the one known, with the configuration directory the monitor reads.
    void run_query(std::vector<std::string> arguments, std::function<void(const CommandResult&)> on_done);
    // Lists the libraries of the SharePoint site named `site` (the version
    // asked first when it is not known yet), with the configuration
    // directory the monitor reads; the output holds standard error too, where
    // 2.4 writes its ERROR lines. `on_done` never runs after this object has gone.
    void run_library_query(const std::string& site, std::function<void(const CommandResult&)> on_done);
    // Asks the version first when it is not known yet.
    void run_force_sync(const std::string& relative_path, std::function<void(const CommandResult&)> on_done);

    // Ends the clients an earlier run of the program started and left
    // running (it was killed or crashed): each gets SIGTERM, and SIGKILL
    // after a grace; then `then` runs on the main loop (at once when none is
    // left). Nothing else is signalled: a record whose id now names another
    // process is only deleted.
    void end_leftovers(std::function<void()> then);

    // The clients this run has started, and those of earlier runs.
    const OwnClients& own_clients() const { return *m_own; }

private:
    std::vector<std::string> with(const std::string& executable, std::vector<std::string> arguments) const;
    // Every client process: recorded while it runs, and ended with the
    // program if the program ends without stopping it.
    void mark_as_own(ChildOptions& options) const;
    void follow_leftovers();
    void after_leftovers();

    std::string m_executable;
    std::string m_one_off_executable;
    std::string m_config_dir;
    Version m_version;
    bool m_version_asked = false;
    bool m_version_pending = false;
    std::vector<std::function<void()>> m_waiting_for_version;
    // Shared: a child reaped after this object has gone still finds it gone.
    std::shared_ptr<OwnClients> m_own = std::make_shared<OwnClients>();
    std::unique_ptr<class OutsideProcessSet> m_leftovers;
    std::vector<std::function<void()>> m_after_leftovers;
    // Results of runs arriving after this object has gone find it expired.
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);
};

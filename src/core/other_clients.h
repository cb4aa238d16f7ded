#pragma once

#include "core/outside_process_set.h"

#include <sigc++/signal.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class OwnClients;

// OneDrive clients of this user that this program did not start and that
// sync the account it syncs: a `onedrive --monitor` or `--sync` run in a
// terminal, another session's Nimbrel, an autostart entry. One configuration
// directory is one account: a client of another directory (`--confdir
// ~/.config/onedrive-work`) is another account's, and is never touched. A
// client found is followed until it ends, and stopped only when asked.
class OtherClients {
public:
    // The client's names as the kernel keeps them (Debian's executable, and
    // the name under which Nimbrel may find it).
    static constexpr const char* client_names[] = {"onedrive", "onedrive-cli"};

    // The configuration directory this program's clients use, read when needed.
    using ConfigDirectory = std::function<std::optional<std::string>()>;
    OtherClients(const OwnClients& own, ConfigDirectory config_directory);
    ~OtherClients();
    OtherClients(const OtherClients&) = delete;
    OtherClients& operator=(const OtherClients&) = delete;

    // Looks afresh (a scan of /proc, quick): true when such a client runs.
    // Those found are followed: signal_running_changed(false) when the last
    // one has ended.
    bool check();
    bool is_running() const { return !m_found.empty(); }
    sigc::signal<void(bool)>& signal_running_changed() { return m_running_changed; }
    // Looks afresh, stops every one found (SIGTERM, SIGKILL after the
    // grace) and calls `done` once all have ended; at once when there is none.
    void stop(std::function<void()> done);

    // ---- plain functions, for tests
    struct Invocation {
        bool syncs = false;                     // --monitor or --sync (a sync, not a report)
        std::optional<std::string> config_dir;  // its --confdir, as given
    };
    // The client's own arguments in a command line that may start with an
    // interpreter or a wrapper (python3 script, stdbuf -oL onedrive ...).
    static std::vector<std::string> client_arguments(const std::vector<std::string>& command_line);
    static Invocation read_invocation(const std::vector<std::string>& arguments);
    // The directory a client reads with `config_dir` given (or not), as the
    // client itself resolves it: "~" is its HOME, a relative path is taken
    // from its working directory, none is $XDG_CONFIG_HOME/onedrive or
    // HOME/.config/onedrive.
    struct ProcessPlace {
        std::string home;
        std::optional<std::string> xdg_config_home;
        std::string working_directory;
    };
    static std::string resolve_config_dir(const std::optional<std::string>& config_dir, const ProcessPlace& place);
    // Whether two directories are one, however written.
    static bool same_directory(const std::string& a, const std::string& b);

private:
    void on_all_ended();

    const OwnClients& m_own;
    ConfigDirectory m_config_directory;
    OutsideProcessSet m_found;
    std::vector<std::function<void()>> m_when_stopped;
    sigc::signal<void(bool)> m_running_changed;
};

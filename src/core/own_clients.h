#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The client processes this program started, each recorded in a file of its
// own in the program's runtime directory while it runs: its id and start
// time (which together name it for good), the configuration directory it
// syncs, and which run of the program started it. A record outlives the
// program only when the program did not see its client end (it was killed,
// it crashed, the session went): the next start finds its leftovers there,
// and nothing that merely got one of their ids later.
class OwnClients {
public:
    struct Record {
        pid_t pid = 0;
        std::uint64_t start_time = 0;
        std::string config_dir;
        // The run of the program that started it.
        pid_t owner = 0;
        std::uint64_t owner_start_time = 0;
        std::string boot_id;

        bool operator==(const Record& other) const;
    };

    // $XDG_RUNTIME_DIR/nimbrel/clients (GLib's user runtime directory, which
    // is the cache directory when the session has none).
    static std::string default_directory();

    explicit OwnClients(std::string directory = default_directory());

    // The child `pid` (started, not yet reaped) syncs `config_dir`.
    void add(pid_t pid, const std::string& config_dir);
    // Its end: the record goes.
    void remove(pid_t pid);
    // Started by this run and not ended yet.
    bool started_here(pid_t pid) const { return m_here.count(pid) > 0; }

    // Clients started by runs of the program that have ended and that still
    // run as recorded. Records of processes that are gone, whose id now
    // names another process, or of another boot are deleted on the way.
    std::vector<Record> leftovers();

    // ---- the record file, plain functions for tests
    static std::string format(const Record& record);
    static std::optional<Record> parse(const std::string& text);

private:
    std::string path_for(pid_t pid) const;
    std::vector<std::pair<std::string, Record>> read_all() const;

    std::string m_directory;
    std::set<pid_t> m_here;
};

/*
 * Keeps one key file per started client, so that a later run can find clients whose owner has
 * ended. add() writes the file and remove() deletes it, while m_here remembers in memory what this
 * run started. leftovers() goes through read_all(), which drops unreadable files, and then
 * compares each record with the live processes. A process counts as the recorded one only when
 * boot id, process id and start time all agree.
 */
#include "core/own_clients.h"

#include "core/private_directory.h"
#include "core/process_info.h"

#include <glib.h>
#include <glibmm/keyfile.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

constexpr const char* group = "client";
constexpr const char* prefix = "client-";

// The program run this process is, as a record names it.
std::uint64_t own_start_time()
{
    // Read once and kept: a process's start time does not change while it runs, and each record
    // this run writes must carry the same owner identity.
    static const std::uint64_t time = process_info::start_time(getpid()).value_or(0);
    return time;
}

// Start times count from boot, so they compare only within one boot. If a record says 5000 and the
// id now belongs to a process started at 9000, the answer is false; for a process that has gone,
// start_time() gives nullopt, which equals no number.
bool runs_as_recorded(pid_t pid, std::uint64_t start_time, const std::string& boot_id,
                      const std::string& this_boot)
{
    return boot_id == this_boot && process_info::start_time(pid) == start_time;
}

}  // namespace

bool OwnClients::Record::operator==(const Record& other) const
{
    return pid == other.pid && start_time == other.start_time && config_dir == other.config_dir &&
           owner == other.owner && owner_start_time == other.owner_start_time && boot_id == other.boot_id;
}

std::string OwnClients::default_directory() { return std::string(g_get_user_runtime_dir()) + "/nimbrel/clients"; }

OwnClients::OwnClients(std::string directory) : m_directory(std::move(directory)) {}

// The id alone makes the file name, so a new client that gets the id of an old one replaces the
// old record.
std::string OwnClients::path_for(pid_t pid) const { return m_directory + "/" + prefix + std::to_string(pid); }

std::string OwnClients::format(const Record& record)
{
    Glib::KeyFile file;
    file.set_int64(group, "pid", record.pid);
    file.set_uint64(group, "start_time", record.start_time);
    file.set_string(group, "config_dir", record.config_dir);
    file.set_int64(group, "owner", record.owner);
    file.set_uint64(group, "owner_start_time", record.owner_start_time);
    file.set_string(group, "boot_id", record.boot_id);
    return file.to_data();
}

std::optional<OwnClients::Record> OwnClients::parse(const std::string& text)
{
    // The getters throw when a key is missing or its number does not parse, so a record lacking
    // one of the six keys is refused as a whole.
    try {
        Glib::KeyFile file;
        file.load_from_data(text);
        Record record;
        record.pid = static_cast<pid_t>(file.get_int64(group, "pid"));
        record.start_time = file.get_uint64(group, "start_time");
        record.config_dir = file.get_string(group, "config_dir");
        record.owner = static_cast<pid_t>(file.get_int64(group, "owner"));
        record.owner_start_time = file.get_uint64(group, "owner_start_time");
        record.boot_id = file.get_string(group, "boot_id");
        // Zero and negative ids mean process groups to kill(), so a record holding one must not
        // get through.
        if (record.pid <= 0 || record.owner <= 0)
            return std::nullopt;
        return record;
    } catch (const Glib::Error&) {
        return std::nullopt;
    }
}

void OwnClients::add(pid_t pid, const std::string& config_dir)
{
    // Done before anything can fail: started_here() holds for this client even when its record
    // could not be written.
    m_here.insert(pid);
    Record record;
    record.pid = pid;
    // Read while the child is not reaped yet: its id cannot name anyone else.
    record.start_time = process_info::start_time(pid).value_or(0);
    record.config_dir = config_dir;
    record.owner = getpid();
    record.owner_start_time = own_start_time();
    record.boot_id = process_info::boot_id();
    std::string error;
    if (!make_private_directories(m_directory, &error)) {
        g_warning("Could not record the client started: %s", error.c_str());
        return;
    }
    // Whole or not at all (a reader never sees half a record), but not
    // flushed to disk: the runtime directory does not outlive the boot, and
    // a record of another boot counts for nothing anyway.
    const std::string text = format(record);
    GError* failure = nullptr;
    if (!g_file_set_contents_full(path_for(pid).c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &failure)) {
        g_warning("Could not record the client started: %s", failure->message);
        g_clear_error(&failure);
    }
}

void OwnClients::remove(pid_t pid)
{
    m_here.erase(pid);
    // The result is ignored, since there may be no file when add() could not write one.
    std::remove(path_for(pid).c_str());
}

// Returns the path with each record so that leftovers() can delete the very file it came from. A
// missing directory gives an empty list, as on a first run.
std::vector<std::pair<std::string, OwnClients::Record>> OwnClients::read_all() const
{
    std::vector<std::pair<std::string, Record>> found;
    DIR* dir = opendir(m_directory.c_str());
    if (!dir)
        return found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) != 0)
            continue;
        const std::string path = m_directory + "/" + name;
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto record = parse(text);
        // A record that cannot be read names nothing that may be signalled.
        if (!record) {
            std::remove(path.c_str());
            continue;
        }
        found.emplace_back(path, *record);
    }
    closedir(dir);
    return found;
}

std::vector<OwnClients::Record> OwnClients::leftovers()
{
    const std::string this_boot = process_info::boot_id();
    std::vector<Record> left;
    for (const auto& [path, record] : read_all()) {
        if (!runs_as_recorded(record.pid, record.start_time, record.boot_id, this_boot)) {
            std::remove(path.c_str());
            continue;
        }
        // The client runs as recorded, so what is left to ask is whether its owner does. A client
        // of this run, or of another run still alive, has a running owner: it is not returned and
        // its file stays for that owner to remove.
        const bool owner_runs = runs_as_recorded(record.owner, record.owner_start_time, record.boot_id, this_boot);
        if (!owner_runs)
            left.push_back(record);
    }
    return left;
}

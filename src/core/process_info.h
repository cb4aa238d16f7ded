#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What /proc says of a process, read afresh on each call; an answer for a
// process that has gone is empty (nullopt, "", no words).
namespace process_info {

// When the process started, in clock ticks since boot: field 22 of
// /proc/PID/stat. With the id it names one process for good: an id handed
// out again belongs to a process with another start time.
std::optional<std::uint64_t> start_time_from_stat(const std::string& stat);
std::optional<std::uint64_t> start_time(pid_t pid);

// This boot's id (/proc/sys/kernel/random/boot_id): start times count from
// one boot.
std::string boot_id();

// Every process id in /proc.
std::vector<pid_t> processes();

// The name the kernel keeps (/proc/PID/comm), without its newline.
std::string name(pid_t pid);
// Its arguments (/proc/PID/cmdline), argv[0] first.
std::vector<std::string> command_line(pid_t pid);
// Its real user id (the "Uid:" line of /proc/PID/status).
std::optional<uid_t> user(pid_t pid);
// One variable of the environment it started with (/proc/PID/environ).
std::optional<std::string> environment_variable(pid_t pid, const std::string& name);
// Where it works (/proc/PID/cwd).
std::string working_directory(pid_t pid);

}  // namespace process_info

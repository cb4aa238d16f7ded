/*
 * Answers questions about a process by reading its entries under /proc as text and picking out one
 * part. Nothing is cached and no error is raised: a file that cannot be opened reads as an empty
 * string, which the parsers turn into their empty answer. Two calls for one id may therefore
 * describe different processes if the id was reused between them, which is what start_time() lets
 * callers detect.
 */
#include "core/process_info.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace process_info {

namespace {

std::string proc_path(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

std::string read_whole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// NUL-separated words, as cmdline and environ hold them.
std::vector<std::string> split_at_nul(const std::string& text)
{
    // The NUL ends a word, so "ls\0-l\0" gives "ls" and "-l" with no empty word after them, while
    // an empty argument in the middle is kept. A last word without its NUL is taken up to the end
    // of the text.
    std::vector<std::string> words;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\0', from);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return words;
}

}  // namespace

std::optional<std::uint64_t> start_time_from_stat(const std::string& stat)
{
    // The name in parentheses may hold blanks and parentheses itself: the
    // fields are counted from the last ")", which is followed by field 3.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Skips fields 3 to 21, 19 in all, so the next read gives field 22. In "7 (a) b) S 1 ..." the
    // last ")" leaves "S" as field 3 and "1" as field 4.
    for (int number = 3; number < 22; ++number)
        if (!(fields >> field))
            return std::nullopt;
    // The digit check comes first because strtoull would accept a sign or stop quietly at a stray
    // character.
    if (!(fields >> field) || field.empty() || field.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(field.c_str(), nullptr, 10);
}

std::optional<std::uint64_t> start_time(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    return start_time_from_stat(read_whole(proc_path(pid, "stat")));
}

std::string boot_id()
{
    std::string id = read_whole("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

std::vector<pid_t> processes()
{
    std::vector<pid_t> found;
    DIR* dir = opendir("/proc");
    if (!dir)
        return found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Processes are the entries named by digits alone; others, such as "self" or "meminfo",
        // are passed over.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            found.push_back(static_cast<pid_t>(std::atol(name.c_str())));
    }
    closedir(dir);
    return found;
}

std::string name(pid_t pid)
{
    std::string text = read_whole(proc_path(pid, "comm"));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::vector<std::string> command_line(pid_t pid) { return split_at_nul(read_whole(proc_path(pid, "cmdline"))); }

std::optional<uid_t> user(pid_t pid)
{
    std::istringstream status(read_whole(proc_path(pid, "status")));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        // The line lists the real, effective, saved and filesystem ids in that order, so the first
        // number is the real one.
        std::istringstream ids(line.substr(4));
        unsigned long real = 0;
        if (ids >> real)
            return static_cast<uid_t>(real);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> environment_variable(pid_t pid, const std::string& name)
{
    // The "=" belongs to the match, so asking for "HOME" does not find "HOMEPAGE=x". A variable
    // set to nothing gives an empty string, not nullopt.
    const std::string prefix = name + "=";
    for (const auto& entry : split_at_nul(read_whole(proc_path(pid, "environ"))))
        if (entry.rfind(prefix, 0) == 0)
            return entry.substr(prefix.size());
    return std::nullopt;
}

std::string working_directory(pid_t pid)
{
    char buffer[4096];
    const ssize_t length = ::readlink(proc_path(pid, "cwd").c_str(), buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    // readlink() writes no terminating NUL, so the length has to be passed. A path longer than
    // 4095 bytes comes back cut off.
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace process_info

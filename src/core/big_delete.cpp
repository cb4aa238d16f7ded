#include "core/big_delete.h"

#include "core/client_line.h"

#include <cctype>
#include <string_view>

namespace big_delete {

namespace {

constexpr std::string_view error_phrase = "An attempt to remove a large volume of data from OneDrive has been detected";
// 2.5's count line, and the debug lines of both series that give it too.
constexpr std::string_view count_prefixes[] = {
    "ERROR: The total number of items being deleted is:",
    "Number of items online to delete:",
    "Number of items to delete:",
};

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

long number_after(std::string_view text)
{
    text = trim(text);
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    long number = 0;
    for (char c : text)
        number = number * 10 + (c - '0');
    return number;
}

bool before_2_5(const Client::Version& version)
{
    return version && ((*version)[0] < 2 || ((*version)[0] == 2 && (*version)[1] < 5));
}

}  // namespace

bool is_big_delete_line(const std::string& line) { return line.find(error_phrase) != std::string::npos; }

Stop read(const std::string& output, const std::string& sync_dir)
{
    Stop stop;
    // What the lines before the error named: the online deletion under way,
    // and a count the client gave before it.
    std::string last_deleted;
    long count_before = -1;
    bool deleted_line_is_last = false;
    std::string_view rest = output;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view raw = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::string_view line = trim(raw);
        if (line.empty())
            continue;
        if (line.find(error_phrase) != std::string_view::npos) {
            stop = Stop{};
            stop.detected = true;
            stop.items = count_before;
            if (deleted_line_is_last)
                stop.path = last_deleted;
            deleted_line_is_last = false;
            continue;
        }
        bool counted = false;
        for (std::string_view prefix : count_prefixes) {
            if (line.substr(0, prefix.size()) != prefix)
                continue;
            const long n = number_after(line.substr(prefix.size()));
            if (stop.detected)
                stop.items = n >= 0 ? n : stop.items;
            else
                count_before = n;
            counted = true;
        }
        if (counted)
            continue;
        const ClientLine classified = classify_line(line, sync_dir);
        if (classified.kind == ClientLine::Kind::DeletedOnline) {
            last_deleted = classified.path;
            deleted_line_is_last = true;
        } else if (classified.kind == ClientLine::Kind::PassStarted) {
            count_before = -1;
            deleted_line_is_last = false;
        } else if (!stop.detected || classified.severity != ClientLine::Severity::Error) {
            // Anything else in between: the deletion named earlier may not be
            // the one refused.
            deleted_line_is_last = false;
        }
    }
    return stop;
}

bool ended_with_big_delete(int exit_code, const std::string& output)
{
    return exit_code != 0 && output.find(error_phrase) != std::string::npos;
}

std::vector<std::string> force_arguments(const Client::Version& version, const std::string& sync_dir)
{
    return {before_2_5(version) ? Client::synchronize_option : Client::sync_option, force_option,
            Client::syncdir_option, sync_dir};
}

}  // namespace big_delete

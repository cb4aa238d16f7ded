/*
 * Recognises the client's refusal to delete many items online and builds the arguments for a
 * forced sync. All detection rests on error_phrase, found anywhere in a line. read makes one pass
 * over the output and takes the item count and path from the lines around the refusal.
 */
#include "core/big_delete.h"

#include "core/client_line.h"
#include "core/line_text.h"

#include <string_view>

namespace big_delete {

namespace {

using line_text::trim;

// -1 means no number could be read, which keeps it apart from a count of 0.
long number_after(std::string_view text)
{
    const auto n = line_text::whole_number(text);
    return n ? static_cast<long>(*n) : -1;
}

constexpr std::string_view error_phrase = "An attempt to remove a large volume of data from OneDrive has been detected";
// 2.5's count line, and the debug lines of both series that give it too.
constexpr std::string_view count_prefixes[] = {
    "ERROR: The total number of items being deleted is:",
    "Number of items online to delete:",
    "Number of items to delete:",
};

// 1.9 and 2.4 are before 2.5, 3.0 is not; an unknown version counts as not before.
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
    line_text::for_each_line(output, [&](std::string_view line) {
        if (line.empty())
            return;
        if (line.find(error_phrase) != std::string_view::npos) {
            // A later refusal starts afresh, so the result describes the last one in the output.
            stop = Stop{};
            stop.detected = true;
            stop.items = count_before;
            if (deleted_line_is_last)
                stop.path = last_deleted;
            deleted_line_is_last = false;
            return;
        }
        bool counted = false;
        for (std::string_view prefix : count_prefixes) {
            if (!line_text::starts_with(line, prefix))
                continue;
            const long n = number_after(line.substr(prefix.size()));
            // After the error an unreadable number keeps the earlier count; before it, it resets
            // the count to unknown.
            if (stop.detected)
                stop.items = n >= 0 ? n : stop.items;
            else
                count_before = n;
            counted = true;
        }
        // Count lines leave deleted_line_is_last alone: a deletion of Photos, a count of 1200,
        // then the error still gives path Photos.
        if (counted)
            return;
        const ClientLine classified = classify_line(line, sync_dir);
        if (classified.kind == ClientLine::Kind::DeletedOnline) {
            last_deleted = classified.path;
            deleted_line_is_last = true;
        } else if (classified.kind == ClientLine::Kind::PassStarted) {
            // A count from an earlier pass must not be reported for this one; a refusal already
            // found stays.
            count_before = -1;
            deleted_line_is_last = false;
        } else if (!stop.detected || classified.severity != ClientLine::Severity::Error) {
            // Anything else in between: the deletion named earlier may not be
            // the one refused.
            deleted_line_is_last = false;
        }
    });
    return stop;
}

bool ended_with_big_delete(int exit_code, const std::string& output)
{
    return exit_code != 0 && output.find(error_phrase) != std::string::npos;
}

std::vector<std::string> force_arguments(const Client::Version& version, const std::string& sync_dir)
{
    // syncdir_option must stand directly before its value.
    return {before_2_5(version) ? Client::synchronize_option : Client::sync_option, force_option,
            Client::syncdir_option, sync_dir};
}

}  // namespace big_delete

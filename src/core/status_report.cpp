/*
 * Reads the client's text reports line by line and decides which state an entry shows, working
 * only on its arguments. Both parsers cut the output with split() and pass over lines that do not
 * fit. lookup_entry_status tries its sources in a fixed order and returns at the first that
 * answers. Two helpers cut paths down to the form the lookups and rows use.
 */
#include "core/status_report.h"

#include <cctype>

#include "core/client_config.h"
#include "core/onedrive_name.h"
#include "core/trim.h"

namespace status_report {

namespace {

const char* const kBlanks = " \t";
// The client's lines may come with a carriage return; it never belongs to a
// directory name.
const char* const kBlanksAndReturn = " \t\r";

// Keeps empty pieces: "a||b" cut at | gives "a", "" and "b", and an empty text gives one empty
// piece. Callers drop the empties themselves.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

bool contains(const std::string& text, const char* phrase) { return text.find(phrase) != std::string::npos; }

// The state a sync-status line announces; the order is the precedence.
std::optional<EntryState> state_of_line(const std::string& line)
{
    static const std::pair<const char*, EntryState> phrases[] = {
        {"sync pending", EntryState::Pending},    {"uploading", EntryState::Uploading},
        {"downloading", EntryState::Downloading}, {"synced", EntryState::Synced},
        {"online-only", EntryState::OnlineOnly},  {"remote", EntryState::OnlineOnly},
    };
    for (const auto& [phrase, state] : phrases) {
        if (contains(line, phrase))
            return state;
    }
    return std::nullopt;
}

// The cast is needed because isalnum is undefined for a negative char, such as a UTF-8 byte where
// char is signed.
bool is_word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Position of "skip_dir" as a whole option name (so that "skip_dir_strict_match"
// does not count), or npos.
std::string::size_type find_option_name(const std::string& line, const std::string& name)
{
    // Goes on after a match inside a longer word: in "skip_dir_strict_match" the underscore after
    // the first eight characters rejects it.
    for (auto at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        bool starts_word = at == 0 || !is_word_character(line[at - 1]);
        auto after = at + name.size();
        bool ends_word = after == line.size() || !is_word_character(line[after]);
        if (starts_word && ends_word)
            return at;
    }
    return std::string::npos;
}

// One piece of a quoted list: the text between its first and last double
// quote, or the bare piece trimmed.
std::string unquote_piece(const std::string& piece)
{
    // Two different quotes are needed: a piece with a single quote keeps it and is only trimmed.
    auto first = piece.find('"');
    auto last = piece.rfind('"');
    if (first != std::string::npos && first < last)
        return piece.substr(first + 1, last - first - 1);
    return trim(piece, kBlanksAndReturn);
}

// The first character of the trimmed value chooses the form. For "A|B", "C" the cut at the comma
// gives two pieces, unquoting leaves A|B and C, and the cut at | gives A, B and C.
std::vector<std::string> skipped_directories_of_value(const std::string& value_text)
{
    std::vector<std::string> directories;
    std::string value = trim(value_text, kBlanksAndReturn);
    if (!value.empty() && value.front() == '"') {
        // A hand-written list, "Private", "Archive", or the client's own
        // quoted form, "Private|Archive".
        for (const auto& piece : split(value, ',')) {
            for (auto& pattern : split(unquote_piece(piece), '|'))
                directories.push_back(std::move(pattern));
        }
    } else {
        // The client's own form: the merged patterns joined by "|". Quotes are
        // part of a pattern here, so a bogus pattern never stands for a folder.
        for (const auto& piece : split(value, '|'))
            directories.push_back(trim(piece, kBlanksAndReturn));
    }
    // Empty patterns, as from A||B or a value of "", name no folder and are dropped.
    std::vector<std::string> non_empty;
    for (auto& directory : directories) {
        if (!directory.empty())
            non_empty.push_back(std::move(directory));
    }
    return non_empty;
}

}  // namespace

std::vector<PathStatus> parse_sync_status_report(const std::string& output)
{
    std::vector<PathStatus> found;
    for (const auto& line : split(output, '\n')) {
        if (line.empty() || contains(line, "Status"))
            continue;
        const auto state = state_of_line(line);
        if (!state)
            continue;
        // The path is what stands before the first colon: "Docs/a.txt: synced" gives Docs/a.txt as
        // Synced.
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string path = trim(line.substr(0, colon), kBlanks);
        if (!path.empty())
            found.emplace_back(std::move(path), *state);
    }
    return found;
}

std::vector<std::string> parse_skipped_directories(const std::string& output)
{
    std::vector<std::string> found;
    for (const auto& line : split(output, '\n')) {
        auto at = find_option_name(line, kSkipDirOption);
        if (at == std::string::npos)
            continue;
        // A # before the option comments it out; one after it belongs to the value.
        auto hash = line.find('#');
        if (hash != std::string::npos && hash < at)
            continue;
        auto equals = line.find('=', at);
        if (equals == std::string::npos)
            continue;
        for (const auto& pattern : skipped_directories_of_value(line.substr(equals + 1)))
        {
            // The rule Nimbrel writes names its folder from the top.
            std::string folder = client_config::skip_dir_folder(pattern);
            // Only one slash goes, and a lone "/" stays rather than becoming empty.
            if (folder.size() > 1 && folder.front() == '/')
                folder.erase(0, 1);
            found.push_back(std::move(folder));
        }
    }
    return found;
}

EntryState lookup_entry_status(const LookupInput& input)
{
    if (onedrive_name_problem(input.name) != NameProblem::None)
        return EntryState::NotSynced;
    if (input.rules && input.rules->verdict(input.name, input.is_folder).excluded())
        return EntryState::Skipped;
    if (input.active_transfers) {
        auto live = input.active_transfers->find(input.name);
        if (live != input.active_transfers->end())
            return live->second;
        // The first transfer inside the folder, by path.
        const std::string inside = input.name + "/";
        // Keys are sorted, so the first key not below "Docs/" is inside the folder if any key is.
        // The slash keeps "Docs2/x" from matching "Docs".
        live = input.active_transfers->lower_bound(inside);
        if (live != input.active_transfers->end() && live->first.compare(0, inside.size(), inside) == 0)
            return live->second;
    }
    if (input.cache_loaded && input.cache) {
        auto known = input.cache->find(input.name);
        if (known != input.cache->end())
            return known->second;
        // Only Skipped passes down from a folder: for "A/B/c.txt" the loop looks at the entry
        // itself, then "A/B", then "A". Other states of a folder are not taken over.
        std::string ancestor = input.name;
        while (!ancestor.empty()) {
            auto entry = input.cache->find(ancestor);
            if (entry != input.cache->end() && entry->second == EntryState::Skipped)
                return EntryState::Skipped;
            auto slash = ancestor.rfind('/');
            if (slash == std::string::npos)
                break;
            ancestor.erase(slash);
        }
    }
    // No transfer or report has settled the entry, perhaps because the reports are not in yet, so
    // the disk decides.
    if (!input.exists_on_disk)
        return EntryState::OnlineOnly;
    if (input.sync_running)
        return EntryState::Pending;
    return EntryState::Unknown;
}

std::string relative_to_sync_dir(const std::string& full_path, const std::string& sync_dir)
{
    if (sync_dir.empty() || full_path.compare(0, sync_dir.size(), sync_dir) != 0)
        return full_path;
    // Nothing is left when the path is the sync folder itself. For "/data/OneDrive/x" below
    // "/data/OneDrive" the rest is "/x" and gives "x"; a folder given with its final slash leaves
    // "x" at once.
    std::string rest = full_path.substr(sync_dir.size());
    if (rest.empty())
        return rest;
    if (rest.front() == '/')
        return rest.substr(1);
    // "/data/OneDrive2/x" is not inside "/data/OneDrive".
    if (sync_dir.back() == '/')
        return rest;
    return full_path;
}

std::string last_component(const std::string& path)
{
    // Trailing slashes are stepped over: in "docs/notes//" end is 9 and the slash before it is at
    // 4, so five characters from 5 give "notes". A path of slashes alone gives "/".
    auto end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? path : "/";
    auto slash = path.rfind('/', end);
    auto start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end - start + 1);
}

}  // namespace status_report

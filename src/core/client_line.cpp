/*
 * Turns the text the client prints into ClientLine values: a kind, a severity, paths relative to
 * the sync folder and a count. classify works on a single line, trying the most specific forms
 * first: bare end words, progress bars, transfers, other path lines, item counts, then fixed
 * phrases. classify_line exposes that without any memory, while ClientLineStream::take remembers
 * the transfer that is open, so that an end word on a later line gets its path and final kind. The
 * whole-output questions run their text through such a stream and reduce the kinds to one answer.
 */
#include "core/client_line.h"

#include <cctype>
#include <cstddef>

namespace {

using Kind = ClientLine::Kind;

bool starts_with(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    // The size test has to come first: the unsigned subtraction would wrap around for a text
    // shorter than the suffix, and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&phrases)[N])
{
    for (std::string_view phrase : phrases)
        if (contains(text, phrase))
            return true;
    return false;
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A transfer line opens with one of these; 2.5 puts a colon after the verb,
// 2.4 does not. `done` is the kind of the line once the transfer has ended.
struct TransferPrefix {
    std::string_view text;
    Kind started;
    Kind done;
};

// The first row that matches decides. The progress rows have the same kind twice, so an end word
// on such a line leaves it a progress line.
constexpr TransferPrefix kTransferPrefixes[] = {
    {"Uploading new file: ", Kind::UploadStarted, Kind::UploadedNew},
    {"Uploading modified file: ", Kind::UploadStarted, Kind::UploadedModified},
    {"Downloading file: ", Kind::DownloadStarted, Kind::Downloaded},
    {"Uploading: ", Kind::UploadProgress, Kind::UploadProgress},
    {"Downloading: ", Kind::DownloadProgress, Kind::DownloadProgress},
    {"Uploading new file ", Kind::UploadStarted, Kind::UploadedNew},
    {"Uploading modified file ", Kind::UploadStarted, Kind::UploadedModified},
    {"Downloading file ", Kind::DownloadStarted, Kind::Downloaded},
};

// Lines that name one path and nothing after it.
struct PathPrefix {
    std::string_view text;
    Kind kind;
};

constexpr PathPrefix kPathPrefixes[] = {
    {"Deleting local file: ", Kind::DeletedLocally},
    {"Deleting local directory: ", Kind::DeletedLocally},
    {"Deleting item from Microsoft OneDrive: ", Kind::DeletedOnline},
    {"Deleting item from OneDrive: ", Kind::DeletedOnline},
    // 2.4's local deletion of what went online; after the longer ones.
    {"Deleting item ", Kind::DeletedLocally},
    {"Creating local directory: ", Kind::DirectoryCreated},
};

// The end words of a transfer line: 2.5 prints " ... done" and " ... failed!",
// 2.4 " ... done.", " ... failed!", " ... error" and " ... skipped.".
constexpr std::string_view kDoneWords[] = {"done", "done."};
// Compared with the whole trimmed word, not searched for, so a file called "error.txt" is no
// failure.
constexpr std::string_view kFailedWords[] = {"failed!", "error", "skipped."};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::string_view (&words)[N])
{
    for (std::string_view candidate : words)
        if (word == candidate)
            return true;
    return false;
}

// Phrases found at the start of a line, in both series' wording.
struct Phrase {
    std::string_view text;
    Kind kind;
};

constexpr Phrase kLeadingPhrases[] = {
    {"OneDrive synchronisation interval (seconds)", Kind::MonitorInterval},
    {"OneDrive monitor interval (seconds)", Kind::MonitorInterval},
    {"Initialising filesystem inotify monitoring", Kind::WatchingLocal},
    {"Initializing monitor", Kind::WatchingLocal},
    {"Performing initial synchronisation", Kind::InitialSync},
    {"Starting a sync with Microsoft OneDrive", Kind::PassStarted},
    {"Starting a sync with OneDrive", Kind::PassStarted},
    {"Fetching items from the OneDrive API", Kind::FetchingItems},
    {"Fetching /delta response from the OneDrive API", Kind::FetchingItems},
    {"Syncing changes ", Kind::SyncingChanges},
    {"There are interrupted downloads that need to be resumed", Kind::ResumingDownloads},
    {"Sync with Microsoft OneDrive is complete", Kind::PassCompleted},
    {"Sync with Microsoft OneDrive has completed", Kind::PassCompleted},
    {"Sync with OneDrive is complete", Kind::PassCompleted},
    {"No changes or items that can be applied", Kind::PassCompleted},
    {"Received termination signal", Kind::Terminating},
    {"Got termination signal", Kind::Terminating},
    {"Internet connectivity to Microsoft OneDrive service has been restored", Kind::NetworkRestored},
};

// "Number of items to download from Microsoft OneDrive: N" (2.5), and 2.4's
// count of the changes it is about to apply.
constexpr std::string_view kItemCountPrefixes[] = {"Number of items to download",
                                                    "Number of items from OneDrive to process"};

// Anywhere in a line: these come after "ERROR: ", inside curl's message, or
// indented under "Error Message:".
constexpr std::string_view kResyncPhrases[] = {"--resync is required", "--resync needed",
                                                                    "--resync is needed"};
constexpr std::string_view kReauthPhrases[] = {"--reauth", "need to re-authorise", "AADSTS"};
constexpr std::string_view kNetworkPhrases[] = {
    "Cannot connect to Microsoft OneDrive Service - Network Connection Issue",
    "Unable to reach Microsoft OneDrive API service",
    "Unable to reach the Microsoft OneDrive API service",
    "Internet connectivity to Microsoft OneDrive service has been interrupted",
    "Couldn't resolve host name",
    "Couldn't connect to server",
    "Could not connect to server",
    "No Network Connection",
};

// `path` as the client printed it, relative to the sync folder: 2.4 prints
// paths from its walk of the folder as "./a/b", and both series sometimes
// print the whole path. Empty when it names no entry inside the folder.
std::string relative_path(std::string_view path, std::string_view sync_dir)
{
    path = trim(path);
    if (!sync_dir.empty() && sync_dir.back() == '/')
        sync_dir.remove_suffix(1);
    // The character after the folder's name must be a "/". With the folder /home/u/OneDrive, the
    // path /home/u/OneDrive2/a leaves "2/a", is not shortened, and is then dropped as a whole path
    // outside the folder.
    if (!sync_dir.empty() && starts_with(path, sync_dir)) {
        const std::string_view rest = path.substr(sync_dir.size());
        if (rest.empty())
            return {};
        if (rest.front() == '/')
            path = rest.substr(1);
    }
    // The client names only what is inside the folder; a whole path that is
    // not must belong to another folder than the one shown.
    if (starts_with(path, "/"))
        return {};
    // A loop, so that "././a" also comes out as "a".
    while (starts_with(path, "./"))
        path.remove_prefix(2);
    if (path == ".")
        return {};
    return std::string(path);
}

// The number the text opens with, blanks skipped, or -1 when it does not open with a digit: "45%
// |ooo" gives 45, "about 45" gives -1.
int leading_number(std::string_view text)
{
    text = trim(text);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
        return -1;
    int number = 0;
    for (char c : text) {
        // Stopping once the number is above 100000000 keeps it inside an int: the largest value
        // that is still multiplied gives at most 1000000009. Further digits are ignored.
        if (!std::isdigit(static_cast<unsigned char>(c)) || number > 100000000)
            break;
        number = number * 10 + (c - '0');
    }
    return number;
}

// "Uploading  45% |oooo   |   ETA   00:00:05": 2.4's progress bar.
bool is_progress_bar(std::string_view line, std::string_view verb, int& percent)
{
    // The size is checked before the character after the verb is read. That character must be a
    // blank, which leaves "Uploading: " to the transfer prefixes.
    if (!starts_with(line, verb) || line.size() == verb.size() || line[verb.size()] != ' ')
        return false;
    std::string_view rest = trim(line.substr(verb.size()));
    percent = leading_number(rest);
    const auto sign = rest.find('%');
    // The first character that is not a digit must be the "%" itself. In "45% |oooo" both are at
    // position 2; in "3 files, 45%" they differ and the line is no progress bar.
    return percent >= 0 && sign != std::string_view::npos && rest.find_first_not_of("0123456789") == sign;
}

// True means that a transfer prefix matched and no other form is to be tried, even when the path
// turned out empty and `out.kind` was left as it was.
bool classify_transfer(std::string_view line, std::string_view sync_dir, ClientLine& out, Kind& done)
{
    for (const TransferPrefix& prefix : kTransferPrefixes) {
        if (!starts_with(line, prefix.text))
            continue;
        std::string_view rest = trim(line.substr(prefix.text.size()));
        std::string_view tail;
        // `rest` is trimmed, so a line that stops after the dots ends in exactly these four
        // characters. The tail then stays empty and the line counts as started.
        if (ends_with(rest, " ...")) {
            // 2.4 has begun the transfer and prints its end word later.
            rest.remove_suffix(4);
        } else if (const auto dots = rest.rfind(" ... "); dots != std::string_view::npos) {
            // The last " ... " separates path and tail, so dots within a name survive: "a ...
            // b.txt ... done" gives the path "a ... b.txt" and the tail "done". The 5 is the
            // length of the separator.
            tail = trim(rest.substr(dots + 5));
            rest = rest.substr(0, dots);
        }
        out.path = relative_path(rest, sync_dir);
        if (out.path.empty())
            return true;
        done = prefix.done;
        if (is_one_of(tail, kDoneWords))
            out.kind = prefix.done;
        // 2.4.23 prints no end word after a download that failed its check:
        // its error (on standard error) lands on the same line,
        // "Downloading file a.txt ... ERROR: File download size mis-match. …".
        else if (is_one_of(tail, kFailedWords) || starts_with(tail, "ERROR:"))
            out.kind = prefix.started == Kind::UploadStarted || prefix.started == Kind::DownloadStarted
                           ? Kind::TransferFailed
                           : prefix.started;
        else
            out.kind = prefix.started;
        // The tail holds the percentage here: "45%" gives 45, and a tail without a leading digit
        // gives -1.
        if (out.kind == Kind::UploadProgress || out.kind == Kind::DownloadProgress)
            out.count = leading_number(tail);
        return true;
    }
    return false;
}

bool classify_path_line(std::string_view line, std::string_view sync_dir, ClientLine& out)
{
    for (const PathPrefix& prefix : kPathPrefixes) {
        if (!starts_with(line, prefix.text))
            continue;
        out.path = relative_path(line.substr(prefix.text.size()), sync_dir);
        if (!out.path.empty())
            out.kind = prefix.kind;
        return true;
    }
    // "Moving OLD to NEW", both series.
    if (starts_with(line, "Moving ")) {
        const auto to = line.rfind(" to ");
        // In "Moving to x" the " to " begins at position 6, inside the prefix, and `to - 7` would
        // wrap around. Otherwise the last " to " splits the line: "Moving a to b to c" gives "a to
        // b" and "c".
        if (to == std::string_view::npos || to < 7)
            return false;
        out.path = relative_path(line.substr(7, to - 7), sync_dir);
        out.new_path = relative_path(line.substr(to + 4), sync_dir);
        // A move counts only when both ends lie inside the folder; the line is used up either way.
        if (!out.path.empty() && !out.new_path.empty())
            out.kind = Kind::Moved;
        return true;
    }
    return false;
}

Kind classify_phrase(std::string_view line)
{
    // The searches through the whole line come before the leading phrases, and their order ranks
    // them: a line that asks for a resync and also holds a sign-in code is ResyncNeeded.
    if (contains_any(line, kResyncPhrases))
        return Kind::ResyncNeeded;
    if (contains_any(line, kReauthPhrases))
        return Kind::ReauthNeeded;
    if (contains_any(line, kNetworkPhrases))
        return Kind::NetworkLost;
    for (const Phrase& phrase : kLeadingPhrases)
        if (starts_with(line, phrase.text))
            return phrase.kind;
    // The number tells a count of items from other text after the same word; 11 is the length of
    // "Processing ".
    if (starts_with(line, "Processing ") && leading_number(line.substr(11)) >= 0)
        return Kind::ProcessingItems;
    return Kind::Other;
}

// The line's kind; `done` is the kind a transfer it starts ends in.
ClientLine classify(std::string_view line, std::string_view sync_dir, Kind& done)
{
    ClientLine out;
    // A terminal shows what follows the last carriage return: 2.4 redraws its
    // progress bar that way within one line.
    if (ends_with(line, "\r"))
        line.remove_suffix(1);
    if (const auto cr = line.rfind('\r'); cr != std::string_view::npos)
        line.remove_prefix(cr + 1);
    line = trim(line);
    // The severity is kept apart from the kind: an "ERROR:" line about a lost connection ends as
    // NetworkLost with severity Error.
    if (starts_with(line, "WARNING:"))
        out.severity = ClientLine::Severity::Warning;
    else if (starts_with(line, "ERROR:"))
        out.severity = ClientLine::Severity::Error;

    // An end word alone on its line belongs to a transfer announced earlier, which is unknown
    // here; take fills in the path and the final kind.
    if (is_one_of(line, kDoneWords)) {
        out.kind = Kind::TransferEnded;
        return out;
    }
    if (is_one_of(line, kFailedWords)) {
        out.kind = Kind::TransferEndFailed;
        return out;
    }
    if (is_progress_bar(line, "Uploading", out.count)) {
        out.kind = Kind::UploadProgress;
        return out;
    }
    if (is_progress_bar(line, "Downloading", out.count)) {
        out.kind = Kind::DownloadProgress;
        return out;
    }
    if (classify_transfer(line, sync_dir, out, done) || classify_path_line(line, sync_dir, out))
        return out;
    for (std::string_view prefix : kItemCountPrefixes) {
        if (starts_with(line, prefix)) {
            // The last colon is the one before the number. Without a number after it the count is
            // -1 and the kind is not set.
            const auto colon = line.rfind(':');
            out.count = colon == std::string_view::npos ? -1 : leading_number(line.substr(colon + 1));
            if (out.count >= 0)
                out.kind = Kind::ItemsToDownload;
            return out;
        }
    }
    out.kind = classify_phrase(line);
    // Only a line that no phrase explained becomes a plain warning or error, so a more telling
    // kind is not overwritten.
    if (out.kind == Kind::Other && out.severity == ClientLine::Severity::Warning)
        out.kind = Kind::Warning;
    else if (out.kind == Kind::Other && out.severity == ClientLine::Severity::Error)
        out.kind = Kind::Error;
    return out;
}

}  // namespace

ClientLine classify_line(std::string_view line, std::string_view sync_dir)
{
    // The end kind is dropped, as there is no later line to use it. A bare "done" therefore stays
    // TransferEnded here.
    Kind done = Kind::Other;
    return classify(line, sync_dir, done);
}

bool is_file_change(ClientLine::Kind kind)
{
    return kind == Kind::Downloaded || kind == Kind::UploadedNew || kind == Kind::UploadedModified ||
           kind == Kind::DeletedLocally || kind == Kind::DeletedOnline;
}

bool says_network_lost(std::string_view line) { return classify_line(line, {}).kind == Kind::NetworkLost; }

namespace {

template <typename Visit>
void for_each_line(const std::string& output, Visit&& visit)
{
    // A fresh stream for each call, so no open transfer carries over from another output. The
    // added newline ends a last line that came without one.
    ClientLineStream lines;
    lines.feed(output, {}, visit);
    lines.feed("\n", {}, visit);
}

}  // namespace

// The last sign wins: a lost connection followed by a finished download gives false, and a further
// loss after that gives true again.
bool is_network_end(const std::string& output)
{
    bool lost = false;
    for_each_line(output, [&lost](const ClientLine& line, std::string_view) {
        if (line.kind == Kind::NetworkLost)
            lost = true;
        else if (line.kind == Kind::NetworkRestored || line.kind == Kind::PassCompleted || is_file_change(line.kind))
            lost = false;
    });
    return lost;
}

bool says_resync_needed(const std::string& output)
{
    bool found = false;
    // One such line anywhere is enough; unlike the network state, nothing printed later takes it
    // back.
    for_each_line(output, [&found](const ClientLine& line, std::string_view) { found = found || line.kind == Kind::ResyncNeeded; });
    return found;
}

bool says_reauth_needed(const std::string& output)
{
    bool found = false;
    for_each_line(output, [&found](const ClientLine& line, std::string_view) { found = found || line.kind == Kind::ReauthNeeded; });
    return found;
}

bool ClientLineStream::keep(std::string_view part)
{
    // Cannot wrap around as long as m_pending holds at most max_line_bytes, which appending no
    // more than `room` preserves. A part that fits exactly is not a cut.
    const std::size_t room = max_line_bytes - m_pending.size();
    if (part.size() > room)
        m_cut = true;
    m_pending.append(part.substr(0, room));
    // Tells whether the pending line has been cut at all, not just by this part: once set, the
    // flag stays until it is cleared elsewhere, as in reset.
    return m_cut;
}

// Drops the unfinished line together with the open transfer, so that an end word from new output
// cannot be credited to an old file.
void ClientLineStream::reset()
{
    m_pending.clear();
    m_cut = false;
    m_open_path.clear();
    m_open_done = Kind::Other;
}

// Classifies a line and joins a split transfer: after "Downloading file a.txt ...", a line "done"
// comes back as Downloaded with the path a.txt, and "failed!" as TransferFailed with the same
// path.
ClientLine ClientLineStream::take(std::string_view line, std::string_view sync_dir)
{
    Kind done = Kind::Other;
    ClientLine classified = classify(line, sync_dir, done);
    switch (classified.kind) {
    case Kind::UploadStarted:
    case Kind::DownloadStarted:
        // A new start replaces a transfer still open, so an end word goes to the latest one.
        m_open_path = classified.path;
        m_open_done = done;
        break;
    case Kind::TransferEnded:
    case Kind::TransferEndFailed:
        // Other means that no transfer is open; the bare end word is then returned as it is,
        // without a path.
        if (m_open_done == Kind::Other)
            break;
        classified.kind = classified.kind == Kind::TransferEnded ? m_open_done : Kind::TransferFailed;
        classified.path = m_open_path;
        m_open_path.clear();
        m_open_done = Kind::Other;
        break;
    // These lines carry their own result or close the pass. Forgetting the open transfer keeps a
    // later stray "done" from reporting that file.
    case Kind::Downloaded:
    case Kind::UploadedNew:
    case Kind::UploadedModified:
    case Kind::TransferFailed:
    case Kind::PassCompleted:
        m_open_path.clear();
        m_open_done = Kind::Other;
        break;
    // Progress, warnings and the like may come between a start and its end word, so they leave the
    // open transfer alone.
    default:
        break;
    }
    return classified;
}

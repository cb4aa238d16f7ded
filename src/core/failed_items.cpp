#include "core/failed_items.h"

#include "core/line_text.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

using Direction = FailedItems::Direction;
using Kind = ClientLine::Kind;
using line_text::starts_with;
using line_text::trim;

constexpr std::string_view failure_summary = "completed, however there are items that failed to sync";
constexpr std::string_view clean_ends[] = {"Sync with Microsoft OneDrive is complete", "Sync with OneDrive is complete"};

// "Failed items to upload to/from Microsoft OneDrive: N" (2.5.4), and the
// shorter "Failed items to upload: N".
struct CountPrefix {
    std::string_view text;
    Direction direction;
};
constexpr CountPrefix count_prefixes[] = {
    {"Failed items to upload", Direction::Upload},
    {"Failed items to download", Direction::Download},
};

// "Failed to upload: PATH", one per item after the counts.
constexpr CountPrefix item_prefixes[] = {
    {"Failed to upload: ", Direction::Upload},
    {"Failed to download: ", Direction::Download},
};

// Lines that say why one file could not be synced, in both series' words;
// the path follows the colon.
constexpr std::string_view reason_prefixes[] = {
    "Unable to download this file as this was shared as read-only without download permission: ",
    "Unable to upload this modified file as this was shared as read-only: ",
    "Unable to upload this modified file as this is currently checked out or locked for editing by another user: ",
    "Skipping uploading this modified file as it exceeds the maximum size allowed by Microsoft OneDrive: ",
    "Skipping uploading this new file as it exceeds the available free space on Microsoft OneDrive: ",
    "Skipping uploading this new file as it exceeds the maximum size allowed by Microsoft OneDrive: ",
    "Skipping uploading this new file as it exceeds the maximum size allowed by OneDrive: ",
    "Skipping uploading this file as it cannot be read (file permissions or file corruption): ",
    "Skipping uploading this new file as parent path is not in the database: ",
    "Skipping uploading this new file due to 'case-insensitive match': ",
};
// Lines with the reason after the path: 2.5's "Skipping uploading modified
// file: PATH due to insufficient free space available on Microsoft OneDrive",
// and its "Removing local file PATH due to failed integrity checks" before a
// download fails.
struct ReasonAround {
    std::string_view prefix;
    std::string_view reason;
};
constexpr ReasonAround reasons_around[] = {
    {"Skipping uploading modified file: ", " due to insufficient free space available on "},
    {"Removing local file ", " due to failed integrity checks"},
};

// The 2.5 summary's advice lines, part of its report.
constexpr std::string_view advice_prefix = "To fix any ";

// "File download size mis-match." from the client's error line, without
// its advice to log more.
std::string_view error_reason(std::string_view error)
{
    constexpr std::string_view advice = " Increase logging verbosity to determine why.";
    error = trim(error);
    if (error.size() >= advice.size() && error.substr(error.size() - advice.size()) == advice)
        error.remove_suffix(advice.size());
    return error;
}

long number_after_colon(std::string_view text)
{
    const auto colon = text.rfind(':');
    const auto n = colon == std::string_view::npos ? std::nullopt : line_text::whole_number(text.substr(colon + 1));
    return n ? static_cast<long>(*n) : -1;
}

}  // namespace

bool FailedItems::Item::operator==(const Item& other) const
{
    return path == other.path && direction == other.direction && reason == other.reason;
}

bool FailedItems::is_failure_summary(std::string_view text) { return text.find(failure_summary) != std::string_view::npos; }

void FailedItems::add(const std::string& path, Direction direction)
{
    if (path.empty())
        return;
    for (const Item& item : m_items)
        if (item.path == path && item.direction == direction)
            return;
    m_items.push_back(Item{path, direction, {}});
}

std::string FailedItems::relative(std::string_view path) const
{
    // classify_line knows the client's path forms (2.4's "./", whole paths
    // below the folder); ask it through a line whose path it takes as it is.
    std::string line = "Deleting item from Microsoft OneDrive: ";
    line.append(trim(path));
    return classify_line(line, m_sync_dir).path;
}

bool FailedItems::take_report_line(std::string_view text)
{
    for (const CountPrefix& prefix : count_prefixes) {
        if (starts_with(text, prefix.text)) {
            if (const long n = number_after_colon(text); n >= 0)
                m_counted = (m_counted < 0 ? 0 : m_counted) + n;
            return true;
        }
    }
    for (const CountPrefix& prefix : item_prefixes) {
        if (starts_with(text, prefix.text)) {
            add(relative(text.substr(prefix.text.size())), prefix.direction);
            return true;
        }
    }
    return false;
}

FailedItems::Event FailedItems::take(const ClientLine& line, std::string_view raw)
{
    const std::string_view text = trim(raw);
    if (m_amending) {
        // 2.5.4 prints its counts and items before the summary; should they
        // come after it, they still belong to the pass it ended.
        if (text.empty() || starts_with(text, advice_prefix))
            return Event::None;
        if (take_report_line(text)) {
            amend();
            return Event::Updated;
        }
        m_amending = false;
        m_items.clear();
        m_counted = -1;
    }
    if (take_report_line(text))
        return Event::None;
    if (line.kind == Kind::PassStarted) {
        m_items.clear();
        m_reasons.clear();
        m_started.clear();
        m_counted = -1;
        return Event::None;
    }
    if (line.kind == Kind::UploadStarted || line.kind == Kind::DownloadStarted) {
        m_started[line.path] = line.kind == Kind::UploadStarted ? Direction::Upload : Direction::Download;
        return Event::None;
    }
    if (line.kind == Kind::TransferFailed) {
        Direction direction = starts_with(text, "Upload") ? Direction::Upload : Direction::Download;
        if (!starts_with(text, "Upload") && !starts_with(text, "Download"))
            if (auto started = m_started.find(line.path); started != m_started.end())
                direction = started->second;
        add(line.path, direction);
        // 2.4's error on the transfer's own line says why.
        if (const auto error = text.find(" ... ERROR: "); error != std::string_view::npos)
            m_reasons.emplace(line.path, std::string(error_reason(text.substr(error + 12))));
        return Event::None;
    }
    if (is_failure_summary(text)) {
        const long counted = m_counted;
        close();
        m_amending = true;
        // The report lines that may follow add to the same pass.
        m_items = m_last.items;
        m_counted = counted;
        return Event::Closed;
    }
    for (std::string_view end : clean_ends)
        if (starts_with(text, end))
            return close();
    for (std::string_view prefix : reason_prefixes) {
        if (starts_with(text, prefix)) {
            m_reasons[relative(text.substr(prefix.size()))] = std::string(trim(prefix.substr(0, prefix.size() - 2)));
            return Event::None;
        }
    }
    for (const ReasonAround& around : reasons_around) {
        if (!starts_with(text, around.prefix))
            continue;
        const auto at = text.find(around.reason, around.prefix.size());
        if (at != std::string_view::npos)
            m_reasons[relative(text.substr(around.prefix.size(), at - around.prefix.size()))] =
                std::string(trim(text.substr(at)));
    }
    return Event::None;
}

void FailedItems::amend()
{
    m_last = current();
    // Compared with the pass before the one amended.
    m_last_differs = !same_items(m_last, m_before_last);
}

FailedItems::Pass FailedItems::current() const
{
    Pass pass;
    pass.items = m_items;
    for (Item& item : pass.items)
        if (auto reason = m_reasons.find(item.path); reason != m_reasons.end())
            item.reason = reason->second;
    std::sort(pass.items.begin(), pass.items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.path, a.direction) < std::tie(b.path, b.direction);
    });
    pass.count = std::max<long>(m_counted, static_cast<long>(pass.items.size()));
    return pass;
}

bool FailedItems::same_items(const Pass& a, const Pass& b)
{
    // Reasons may change from pass to pass; the items are what the user is told about.
    return a.count == b.count && std::equal(a.items.begin(), a.items.end(), b.items.begin(), b.items.end(),
                                            [](const Item& x, const Item& y) {
                                                return x.path == y.path && x.direction == y.direction;
                                            });
}

FailedItems::Event FailedItems::close()
{
    Pass pass = current();
    m_last_differs = !same_items(pass, m_last);
    m_before_last = std::move(m_last);
    m_last = std::move(pass);
    m_items.clear();
    m_reasons.clear();
    m_started.clear();
    m_counted = -1;
    return Event::Closed;
}

FailedItems::Event FailedItems::end_of_run()
{
    const bool amending = std::exchange(m_amending, false);
    const bool open = !m_items.empty() || m_counted >= 0;
    if (amending) {
        m_items.clear();
        m_counted = -1;
        return Event::None;
    }
    // Items that failed in a run that ended before its pass did.
    return open ? close() : Event::None;
}

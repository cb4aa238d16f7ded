/*
 * Turns the client's text output into figures, and figures into the words a user reads. read_quota
 * and read_account go through the output line by line, match a line by the key it opens with and
 * hand sizes to bytes_of; a size that cannot be read stays an empty optional, distinct from zero.
 * A Level comes either from a phrase in the output or from the quota's state word, and
 * warning_title and warning_body put it into words. Nothing is remembered between calls, so their
 * order does not matter.
 */
#include "core/drive_quota.h"

#include "core/line_text.h"
#include "core/translation.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <glibmm/ustring.h>

#include <cmath>

namespace drive_quota {

namespace {

using line_text::for_each_line;
using line_text::starts_with;
using line_text::trim;
using line_text::whole_number;

// "919.82 GB (987654321000 bytes)" (2.5: its GB are binary, the bytes are
// exact), "987654321000" (2.4), "0 KB", "Not Available".
std::optional<std::int64_t> bytes_of(std::string_view value)
{
    value = trim(value);
    const auto open = value.rfind('(');
    // The byte count in brackets is tried first because the size before it is rounded: "919.82 GB
    // (987654321000 bytes)" gives 987654321000. Brackets without " bytes)" fall through to the
    // plain forms below.
    if (open != std::string_view::npos) {
        std::string_view inside = value.substr(open + 1);
        const auto unit = inside.find(" bytes)");
        if (unit != std::string_view::npos)
            return whole_number(inside.substr(0, unit));
    }
    if (auto n = whole_number(value))
        return n;
    // Zero is a real figure here; text that fits none of the forms becomes nullopt, so unknown
    // space is not mistaken for no space.
    if (value == "0 KB")
        return 0;
    return std::nullopt;
}

// The value after "Key:" when `line` opens with it.
bool value_of(std::string_view line, std::string_view key, std::string_view& value)
{
    // Keys carry their colon, so "Remaining:" does not match "Remaining Free Space:". On a
    // mismatch `value` is left alone, which lets callers try key after key in one chain.
    if (!starts_with(line, key))
        return false;
    value = trim(line.substr(key.size()));
    return true;
}

constexpr std::string_view quota_heading = "Microsoft OneDrive quota information as reported for this Drive ID:";
constexpr std::string_view quota_restricted = "Microsoft OneDrive quota information is being restricted for this Drive ID:";

// warning_level takes the first entry whose text occurs in the line, so a phrase that contains
// another of a different level must stand before it.
struct LevelPhrase {
    std::string_view text;
    Level level;
};
// 2.5.4's warnings (the first three), and the lines of both series that say
// no space is left.
constexpr LevelPhrase level_phrases[] = {
    {"Your Microsoft OneDrive storage is nearing capacity", Level::Nearing},
    {"Your Microsoft OneDrive storage is critically low", Level::Critical},
    {"Your Microsoft OneDrive storage limit has been exceeded", Level::Exceeded},
    {"OneDrive account currently has zero space available", Level::Exceeded},
    {"Your OneDrive account potentially has zero space available", Level::Exceeded},
};

std::string number_text(double value, bool whole)
{
    // printf follows the user's LC_NUMERIC: "12,3" in German.
    gchar* text = g_strdup_printf(whole ? "%.0f" : "%.1f", value);
    // Copied before the buffer goes, since g_strdup_printf hands over memory that must be released
    // with g_free.
    std::string out(text);
    g_free(text);
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> query_arguments(const Client::Version& version)
{
    // A client without the option gives nullopt, not an empty list, which would itself be a valid
    // set of arguments.
    if (!Client::knows_display_quota(version))
        return std::nullopt;
    return std::vector<std::string>{Client::display_quota_option, Client::verbose_option};
}

Quota read_quota(const std::string& output)
{
    Quota quota;
    // A later line with the same key replaces the earlier value, even with nullopt when its figure
    // cannot be read.
    for_each_line(output, [&quota](std::string_view line) {
        std::string_view value;
        if (value_of(line, quota_heading, value))
            quota.drive_id = std::string(value);
        else if (value_of(line, quota_restricted, value)) {
            // `value` only points into the text being read, so the result takes its own copy.
            quota.drive_id = std::string(value);
            quota.restricted = true;
        } else if (value_of(line, "Total:", value))
            quota.total = bytes_of(value);
        else if (value_of(line, "Used:", value))
            quota.used = bytes_of(value);
        else if (value_of(line, "Remaining:", value))
            quota.remaining = bytes_of(value);
        else if (value_of(line, "Deleted:", value))
            quota.deleted = bytes_of(value);
        else if (value_of(line, "State:", value))
            quota.state = std::string(value);
    });
    return quota;
}

Account read_account(const std::string& output)
{
    Account account;
    // The last figure wins: "Remaining Free Space: 500" followed by "Updated Remaining Free Space:
    // 300" leaves 300. Both keys are needed because a key matches only at the line's start.
    for_each_line(output, [&account](std::string_view line) {
        std::string_view value;
        if (value_of(line, "Account Type:", value))
            account.account_type = std::string(value);
        else if (value_of(line, "Default Drive ID:", value))
            account.drive_id = std::string(value);
        // 2.4 repeats the figure after each change as "Updated Remaining Free Space:".
        else if (value_of(line, "Remaining Free Space:", value) || value_of(line, "Updated Remaining Free Space:", value))
            account.remaining = bytes_of(value);
    });
    return account;
}

Level warning_level(std::string_view line)
{
    // Searches the whole line, so text printed ahead of the phrase does not hide it.
    for (const LevelPhrase& phrase : level_phrases)
        if (line.find(phrase.text) != std::string_view::npos)
            return phrase.level;
    return Level::None;
}

Level highest_warning(const std::string& output)
{
    Level highest = Level::None;
    for_each_line(output, [&highest](std::string_view line) {
        const Level level = warning_level(line);
        // Relies on Level's enumerators being declared by rising severity with None lowest; a new
        // level has to keep that order.
        if (level > highest)
            highest = level;
    });
    return highest;
}

Level level_of_state(const std::string& state)
{
    // The match is exact and case-sensitive; "normal", an empty state and an unfamiliar word all
    // end as None.
    if (state == "nearing")
        return Level::Nearing;
    if (state == "critical")
        return Level::Critical;
    if (state == "exceeded")
        return Level::Exceeded;
    return Level::None;
}

std::string size_text(std::int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1000)
        return translation::count_text("%d byte", "%d bytes", static_cast<long>(bytes));
    // TRANSLATORS: sizes in decimal units; %1 is the number ("12.3").
    static const char* const units[] = {N_("%1 kB"), N_("%1 MB"), N_("%1 GB"), N_("%1 TB"), N_("%1 PB"),
                                        N_("%1 EB")};
    // 987654321000 bytes start as 987654321 kB, become 987654.321 MB, then 987.654321 GB, shown as
    // "987.7 GB". The loop tests the rounded number, so 999960 bytes give "1 MB" and not "1000
    // kB".
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // The unit in which the number, rounded to a tenth, stays below 1000.
    while (std::round(value * 10.0) >= 10000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    // Rounding comes before the test for a whole number: 1.04 becomes 10 tenths and prints as "1",
    // where testing the raw value would print "1.0".
    const double tenths = std::round(value * 10.0);
    const bool whole = std::fmod(tenths, 10.0) == 0.0;
    return Glib::ustring::compose(_(units[unit]), number_text(tenths / 10.0, whole));
}

std::string used_text(std::int64_t used, std::int64_t total)
{
    // TRANSLATORS: space on OneDrive: "12.3 GB of 1 TB used".
    return Glib::ustring::compose(_("%1 of %2 used"), size_text(used), size_text(total));
}

std::string left_text(std::int64_t remaining)
{
    // TRANSLATORS: free space on OneDrive: "987.7 GB left".
    return Glib::ustring::compose(_("%1 left"), size_text(remaining));
}

std::string warning_title(Level level)
{
    // There is no default case, so a compiler with switch warnings on points here when a Level is
    // added. None leaves the switch for the empty string.
    switch (level) {
    case Level::None:
        break;
    case Level::Nearing:
        return _("OneDrive is nearly full");
    case Level::Critical:
        return _("OneDrive is almost out of space");
    case Level::Exceeded:
        return _("OneDrive is full");
    }
    return {};
}

std::string warning_body(Level level)
{
    switch (level) {
    case Level::None:
        break;
    case Level::Nearing:
        return _("Less than a tenth of your OneDrive space is left.");
    case Level::Critical:
        // xgettext:no-c-format
        return _("Less than 1% of your OneDrive space is left. Files stop uploading once it is full.");
    case Level::Exceeded:
        return _("Files no longer upload to OneDrive. Free some space online, or get more.");
    }
    return {};
}

std::string account_type_text(const std::string& account_type)
{
    // Compares the client's raw word, so it must be given the type as read_account stored it, not
    // a translated text.
    if (account_type == "personal")
        return _("Personal");
    if (account_type == "business")
        return _("Business");
    if (account_type == "documentLibrary")
        return _("SharePoint library");
    return account_type;
}

}  // namespace drive_quota

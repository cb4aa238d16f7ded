/*
 * Keeps the table of client options the program offers and the checks a new value passes before it
 * reaches the client's configuration file. write() looks each change up with find(), tests it with
 * known_to() and refusal(), compares it with current_value(), and hands only the values that
 * differ to client_config in one call. The client's version decides which options exist, which
 * default applies and whether a change asks for a resync, so it is passed to most of these
 * functions. The table is constant and nothing else is remembered between calls.
 */
#include "core/client_options.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <glibmm/ustring.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/atomic_file.h"
#include "core/client_config.h"
#include "core/trim.h"

namespace client_options {

namespace {

// Upper bound for options with no narrower one. It is a long long, like the numbers whole_number()
// returns, so a value above INT_MAX can be parsed and then compared without wrapping.
constexpr long long kLargest = INT_MAX;
// Below this the client's transfers time out (its documentation's
// "absolute minimum"); 0 is no limit at all.
constexpr long long kSlowestRate = 131072;

using V = std::vector<int>;

const std::vector<Option> kOptions = {
    {"monitor_interval", Group::Checking, Kind::Number, V{2, 4}, V{}, "300", "300", 300, kLargest, false, false,
     N_("Check online every (seconds)"),
     N_("How long the client waits between two looks at OneDrive for changes made elsewhere. Local changes are "
        "sent at once.")},
    {"monitor_fullscan_frequency", Group::Checking, Kind::Number, V{2, 4}, V{}, "12", "12", 0, kLargest, false,
     false, N_("Full check every (checks)"),
     N_("After how many checks the client compares everything with OneDrive; 0 never does.")},
    {"rate_limit", Group::Bandwidth, Kind::Number, V{2, 4}, V{}, "0", "0", 0, kLargest, false, false,
     N_("Bandwidth limit (bytes per second)"),
     N_("The most each transfer may use; 0 is no limit. Below 131072 (128 KB/s) transfers time out.")},
    {"skip_file", Group::Skipping, Kind::Patterns, V{2, 4}, V{}, "~*|.~*|*.tmp", "~*|.~*|*.tmp|*.swp|*.partial", 0,
     0, true, true, N_("Files to skip"),
     N_("Patterns separated by \"|\": * stands for any text, ? for one character; a pattern starting with / is a "
        "path in the sync folder. Case does not matter.")},
    {"skip_dotfiles", Group::Skipping, Kind::Switch, V{2, 4}, V{}, "false", "false", 0, 0, false, true,
     N_("Skip hidden files and folders"), N_("Names starting with a dot are neither uploaded nor downloaded.")},
    {"skip_symlinks", Group::Skipping, Kind::Switch, V{2, 4}, V{}, "false", "false", 0, 0, false, true,
     N_("Skip symbolic links"), N_("Links in the sync folder are not uploaded.")},
    {"skip_size", Group::Skipping, Kind::Number, V{2, 4}, V{}, "0", "0", 0, kLargest, false, false,
     N_("Skip files larger than (MB)"), N_("Larger files are neither uploaded nor downloaded; 0 syncs every size.")},
    {"upload_only", Group::Direction, Kind::Switch, V{2, 4}, V{}, "false", "false", 0, 0, false, false,
     N_("Upload only"), N_("Local changes go to OneDrive; nothing is downloaded.")},
    {"download_only", Group::Direction, Kind::Switch, V{2, 4}, V{}, "false", "false", 0, 0, false, false,
     N_("Download only"), N_("Changes on OneDrive come down; nothing is uploaded.")},
    {"no_remote_delete", Group::Direction, Kind::Switch, V{2, 4}, V{}, "false", "false", 0, 0, false, false,
     N_("Keep files on OneDrive when deleted here"),
     N_("With upload only: a file deleted in the sync folder stays on OneDrive.")},
    {"local_first", Group::Direction, Kind::Switch, V{2, 4}, V{}, "false", "false", 0, 0, false, false,
     N_("This computer's files come first"),
     N_("When a file changed in both places, the local one is taken as the one to keep.")},
    {"classify_as_big_delete", Group::Safety, Kind::Number, V{2, 4}, V{}, "1000", "1000", 1, kLargest, false, false,
     N_("Stop before deleting more than (items)"),
     N_("Deleting more items online at once stops the client until you confirm it.")},
    // The trash came with 2.5.6: Debian's 2.5.4 refuses a file holding
    // either key ("Unknown key in config file").
    {"use_recycle_bin", Group::Safety, Kind::Switch, V{2, 5, 6}, V{}, "false", "false", 0, 0, false, false,
     N_("Move files deleted online to the trash"),
     N_("Files deleted on OneDrive go to the trash here instead of being removed.")},
    {"recycle_bin_path", Group::Safety, Kind::Path, V{2, 5, 6}, V{}, "~/.local/share/Trash/",
     "~/.local/share/Trash/", 0, 0, false, false, N_("Trash folder"), N_("Where those files go.")},
    {"disable_notifications", Group::Notifications, Kind::Switch, V{2, 4}, V{}, "false", "false", 0, 0, false, false,
     N_("No notifications from the client"), N_("The client itself shows no desktop notifications.")},
    {"notify_file_actions", Group::Notifications, Kind::Switch, V{2, 5}, V{}, "false", "false", 0, 0, false, false,
     N_("Notify each file's upload and download"),
     N_("The client shows a notification for every file it transfers.")},
};

// Versions compare element by element: {2, 4, 23} is below {2, 5}, while {2, 5} and {2, 5, 4} are
// not. An unknown version gives false and so is treated as 2.5 or later.
bool before_2_5(const Client::Version& version) { return version && *version < V{2, 5}; }

// Lowers ASCII letters only, so the result does not depend on the user's locale.
std::string lowered(const std::string& text)
{
    std::string result = text;
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<gchar>(c))); });
    return result;
}

// Translated at each call, because the table is built with the untranslated texts.
std::string title_of(const Option& option) { return _(option.title); }

// The client makes a regular expression of each pattern: "*" and "?" are
// wildcards, ".", "+", "(", ")" and "/" literal, a blank any white space,
// and every other character the expression's own.
std::string pattern_expression(const std::string& pattern)
{
    // The anchors make the pattern cover the whole name: "~*.tmp" becomes "^~.*\.tmp$".
    std::string expression = "^";
    for (char c : pattern) {
        switch (c) {
        case '*': expression += ".*"; break;
        case '?': expression += '.'; break;
        case ' ': expression += "\\s+"; break;
        case '.': case '+': case '(': case ')': case '/': expression += '\\'; expression += c; break;
        default: expression += c;
        }
    }
    return expression + "$";
}

// Compiles the expression only to learn whether it can be compiled; the regex is released at once,
// and the final comparison looks at the pointer's value without using what it pointed to.
bool expression_compiles(const std::string& expression)
{
    GError* error = nullptr;
    GRegex* regex = g_regex_new(expression.c_str(), G_REGEX_CASELESS, GRegexMatchFlags(0), &error);
    if (regex)
        g_regex_unref(regex);
    if (error)
        g_error_free(error);
    return regex != nullptr;
}

// Accepts digits only, with blanks around them, so a sign, a decimal point or an inner blank gives
// no number. Eighteen digits fit in a long long, which keeps strtoll from overflowing; base 10
// makes "010" ten and not an octal eight.
std::optional<long long> whole_number(const std::string& value)
{
    const std::string text = trim(value, " \t");
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
        return std::nullopt;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Gives the first reason to refuse the number, or none. The parse comes first because the later
// checks dereference its result.
std::optional<std::string> number_refusal(const Option& option, const std::string& value)
{
    const auto number = whole_number(value);
    // TRANSLATORS: %1 is an option's title in the Preferences window.
    if (!number)
        return Glib::ustring::compose(_("%1 must be a whole number."), title_of(option)).raw();
    // The table's range for this key starts at 0 and would let 100000 through, so the gap between
    // 0 and kSlowestRate is refused here. The std::string makes the comparison one of text and not
    // of pointers.
    if (option.key == std::string("rate_limit") && *number != 0 && *number < kSlowestRate)
        // TRANSLATORS: %1 is an option's title, %2 the lowest limit that works.
        return Glib::ustring::compose(_("%1 must be 0 (no limit) or at least %2."), title_of(option),
                                      std::to_string(kSlowestRate)).raw();
    // Both bounds are allowed: for monitor_interval 300 passes and 299 does not. Numbers too large
    // for the client, such as 3000000000, are parsed without trouble and stop here.
    if (*number < option.minimum || *number > option.maximum)
        // TRANSLATORS: %1 is an option's title, %2 and %3 the lowest and highest value.
        return Glib::ustring::compose(_("%1 must be between %2 and %3."), title_of(option),
                                      std::to_string(option.minimum), std::to_string(option.maximum)).raw();
    return std::nullopt;
}

// Checks the patterns one by one and reports the first that fails.
std::optional<std::string> patterns_refusal(const Option& option, const std::string& value)
{
    // An empty value means no patterns at all. Without this return the loop would take it for one
    // empty pattern and refuse it.
    if (value.empty())
        return std::nullopt;
    std::string::size_type start = 0;
    // Each round takes the text up to the next "|". In "a||b" the second round starts and ends at
    // index 2 and finds an empty pattern. In "a|" the second round starts at the end of the text,
    // where substr still gives an empty string, so a trailing bar is refused too.
    for (;;) {
        const auto end = value.find('|', start);
        const std::string pattern = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (trim(pattern, " \t").empty())
            // TRANSLATORS: %1 is an option's title; "|" separates its patterns.
            return Glib::ustring::compose(_("%1 holds an empty pattern: remove the extra \"|\"."), title_of(option))
                .raw();
        // Brackets are not escaped by pattern_expression(), so "a[b" turns into "^a[b$", whose
        // character class is never closed, and is refused.
        if (!expression_compiles(pattern_expression(pattern)))
            // TRANSLATORS: %1 is an option's title, %2 one of its patterns.
            return Glib::ustring::compose(_("The client cannot read the pattern \"%2\" of %1."), title_of(option),
                                          pattern).raw();
        if (end == std::string::npos)
            return std::nullopt;
        start = end + 1;
    }
}

}  // namespace

const std::vector<Option>& all() { return kOptions; }

// The pointer leads into the constant table, so it can be kept and must not be freed. A key
// outside the table gives null.
const Option* find(const std::string& key)
{
    for (const auto& option : kOptions) {
        if (key == option.key)
            return &option;
    }
    return nullptr;
}

bool known_to(const Option& option, const Client::Version& version)
{
    // A client whose version could not be read gets only what every series
    // reads: a key it does not know makes it refuse the whole file.
    if (!version)
        return option.since <= V{2, 4} && option.until.empty();
    // The first release counts as knowing the key, the one in `until` no longer does. With since
    // {2, 5, 6}, version {2, 5, 4} gives false and {2, 5, 6} gives true.
    return *version >= option.since && (option.until.empty() || *version < option.until);
}

// Keeps the table's order, which is the order the window shows.
std::vector<const Option*> for_version(const Client::Version& version)
{
    std::vector<const Option*> known;
    for (const auto& option : kOptions) {
        if (known_to(option, version))
            known.push_back(&option);
    }
    return known;
}

// An unknown version takes the cautious answer. For skip_dotfiles, 2.4.23 gives false, 2.5.4 gives
// true, and no version gives true because one series needs it.
bool needs_resync(const Option& option, const Client::Version& version)
{
    if (!version)
        return option.resync_2_4 || option.resync_2_5;
    return before_2_5(version) ? option.resync_2_4 : option.resync_2_5;
}

std::string default_value(const Option& option, const Client::Version& version)
{
    return before_2_5(version) ? option.default_2_4 : option.default_2_5;
}

// Takes the file's text and not its path, so write() can read the file once and compare every
// change with that same text.
std::string current_value(const Option& option, const std::string& config_text, const Client::Version& version)
{
    std::optional<std::string> value;
    // A list comes back as separate patterns and is joined with "|" to the form the table and
    // refusal() use. When none are found, `value` stays unset and the default is returned below.
    if (option.kind == Kind::Patterns) {
        const auto patterns = client_config::read_list_option(config_text, option.key);
        if (!patterns.empty()) {
            std::string joined;
            for (const auto& pattern : patterns)
                joined += (joined.empty() ? "" : "|") + pattern;
            value = joined;
        }
    } else {
        value = client_config::read_option(config_text, option.key);
    }
    if (!value)
        return default_value(option, version);
    // Reduced to the two spellings refusal() accepts, so write() can compare them as text: " TRUE
    // " reads as "true", and anything other than true reads as "false".
    if (option.kind == Kind::Switch)
        return lowered(trim(*value, " \t")) == "true" ? "true" : "false";
    return *value;
}

std::optional<std::string> refusal(const Option& option, const std::string& value)
{
    // Applies to every kind, before the kind's own check. The checks after it hand the text to
    // Glib::ustring and GRegex, which expect UTF-8. As the length is given, a zero byte inside the
    // value is refused too; c_str() would otherwise end the text there.
    if (value.find_first_of("\"\n\r") != std::string::npos ||
        !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
        // TRANSLATORS: %1 is an option's title in the Preferences window.
        return Glib::ustring::compose(_("%1 cannot hold quotes or line breaks."), title_of(option)).raw();
    switch (option.kind) {
    case Kind::Switch:
        if (value != "true" && value != "false")
            return Glib::ustring::compose(_("%1 must be on or off."), title_of(option)).raw();
        return std::nullopt;
    case Kind::Number:
        return number_refusal(option, value);
    case Kind::Patterns:
        return patterns_refusal(option, value);
    case Kind::Path:
        // Emptiness is tested first because front() needs a character. "~" alone and "~name/x" are
        // refused, as only "~/" is accepted for a home folder. Whether the folder exists is not
        // checked.
        if (value.empty() || (value.front() != '/' && value.compare(0, 2, "~/") != 0))
            // TRANSLATORS: %1 is an option's title in the Preferences window.
            return Glib::ustring::compose(_("%1 must be a full path (starting with / or ~/)."), title_of(option))
                .raw();
        return std::nullopt;
    }
    return std::nullopt;
}

// All checks run before the one call that writes, so each early return leaves the file as it was.
// A filled `error` tells a refusal or failure from the case where nothing needed writing.
WriteResult write(const std::string& path, const Client::Version& version,
                  const std::map<std::string, std::string>& changes)
{
    WriteResult result;
    std::string error;
    // The resolved target is both read here and written below, so the values compared come from
    // the very file that gets changed. If it cannot be resolved, the read is skipped and the same
    // error is reported.
    const auto target = link_target(path, &error);
    const auto text = target ? client_config::read_file_text(*target, &error) : std::nullopt;
    if (!text) {
        result.error = Glib::ustring::compose(_("The client's settings could not be read: %1"), error).raw();
        return result;
    }
    std::vector<client_config::OptionValue> values;
    std::map<std::string, std::string> after;
    // A std::map is walked in key order, so with several bad changes the one whose key sorts first
    // is reported.
    for (const auto& [key, value] : changes) {
        const Option* option = find(key);
        if (!option || !known_to(*option, version)) {
            // TRANSLATORS: %1 is the name of an option in the client's configuration file.
            result.error = Glib::ustring::compose(_("The installed client does not know the option %1."), key).raw();
            return result;
        }
        if (auto why = refusal(*option, value)) {
            result.error = *why;
            return result;
        }
        // Recorded even when the value turns out unchanged, so that `after` holds the whole
        // request for the check on the two directions.
        after[key] = value;
        if (current_value(*option, *text, version) == value)
            continue;
        values.push_back({key, value, option->kind == Kind::Patterns});
        // Reached only for values that differ, so sending an option's present value again never
        // announces a resync.
        result.resync = result.resync || needs_resync(*option, version);
    }
    // The value as it would be after the write: the requested one, else the file's or the default.
    // The result of find() is used unchecked, so only keys that stand in the table may be passed.
    auto in_effect = [&](const char* key) {
        auto it = after.find(key);
        return it != after.end() ? it->second : current_value(*find(key), *text, version);
    };
    // Looks at the combined outcome and not just the request. With upload_only already "true" in
    // the file, a request of download_only "true" alone is refused, while one that also turns
    // upload_only off passes.
    if (in_effect("upload_only") == "true" && in_effect("download_only") == "true") {
        result.error = _("Upload only and download only cannot both be on.");
        result.resync = false;
        return result;
    }
    // Nothing differs, so the file is not touched; `written` stays false and `error` empty.
    if (values.empty()) {
        result.resync = false;
        return result;
    }
    const auto edit = client_config::set_options_in_file(*target, values);
    // A failure without a message gets a general one, so `error` is not left empty and mistaken
    // for "nothing to do". The resync flag set in the loop is taken back because the change never
    // reached the file.
    if (!edit.written) {
        result.resync = false;
        result.error = Glib::ustring::compose(_("The client's settings could not be written: %1"),
                                              edit.error.empty() ? std::string(_("the values cannot be written"))
                                                                 : edit.error).raw();
        return result;
    }
    result.written = true;
    return result;
}

}  // namespace client_options

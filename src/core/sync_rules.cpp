/*
 * Works out which configuration rule, if any, leaves a path out of the sync. Building a SyncRules
 * compiles each skip_dir pattern to a regular expression and cuts each sync_list line into path
 * components, so later questions only match. verdict() then walks a path from the top, one
 * component longer each time, and asks the skip_dir patterns about folders before it asks the
 * sync_list about that prefix. The first refusal ends the walk. The series chosen at construction
 * steers the wildcards, the path tails tried and the folders on the way to a rule.
 */
#include "core/sync_rules.h"

#include <cstring>

#include "core/trim.h"

namespace {

const char* const kBlanks = " \t\r";
// The closing quote is needed: report_value() compares prefixes, and without it this label would
// also fit the skip_dir_strict_match line.
constexpr char kSkipDirLabel[] = "Config option 'skip_dir'";
constexpr char kStrictLabel[] = "Config option 'skip_dir_strict_match'";

// Empty pieces are kept, so "a||b" gives three and an empty text gives one; callers that want none
// drop them themselves.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

// The client's own conversion of a skip_dir pattern into an expression,
// series by series (the same as tests/support/skip_dir_match.d).
std::string expression_of(const std::string& pattern, ClientSeries series)
{
    // "Old*" becomes "^Old[^/]*$" for 2.4 and "^Old.*$" for 2.5, where the wildcard also runs
    // across "/".
    const bool later = series == ClientSeries::V2_5;
    std::string expression = "^";
    for (char c : pattern) {
        switch (c) {
        case '*': expression += later ? ".*" : "[^/]*"; break;
        case '?': expression += later ? "." : "[^/]"; break;
        case ' ': expression += later ? "\\s" : "\\s+"; break;
        case '.': case '+': case '(': case ')': case '/':
            expression += '\\';
            expression += c;
            break;
        // Anything else goes in unescaped and keeps its meaning in an expression, so an unclosed
        // "[" makes compile() return an empty pointer.
        default: expression += c; break;
        }
    }
    return expression + "$";
}

std::shared_ptr<GRegex> compile(const std::string& expression)
{
    // A failed compilation gives null, which the constructor tests for. The shared pointer runs
    // its deleter even for a null it was given, hence the check there.
    GRegex* regex = g_regex_new(expression.c_str(), G_REGEX_CASELESS, G_REGEX_MATCH_DEFAULT, nullptr);
    return std::shared_ptr<GRegex>(regex, [](GRegex* r) {
        if (r)
            g_regex_unref(r);
    });
}

// The value after "=" of the report line that starts with `label`, or none.
std::optional<std::string> report_value(const std::string& report, const char* label)
{
    for (const auto& line : split(report, '\n')) {
        if (line.compare(0, std::strlen(label), label) != 0)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // Only the first "=" separates, so a value may hold further ones.
        return trim(line.substr(equals + 1), kBlanks);
    }
    return std::nullopt;
}

std::vector<std::string> components_of(const std::string& path)
{
    std::vector<std::string> components;
    for (auto& piece : split(path, '/'))
        if (!piece.empty())
            components.push_back(std::move(piece));
    return components;
}

bool component_matches(const std::string& glob, const std::string& name)
{
    // Matches one component at a time, so "*" cannot cross a "/". Unlike the skip_dir expressions,
    // this comparison minds upper and lower case.
    return g_pattern_match_simple(glob.c_str(), name.c_str());
}

// `rule` names `path` or a folder above it: an anchored rule from the top,
// an unanchored one anywhere along the path.
bool covers(const std::vector<std::string>& rule, bool anchored, const std::vector<std::string>& path)
{
    if (rule.empty())
        return true;
    // The rule "Documents/Old" on "X/Documents/Old/a" may start at 0, 1 or 2 and fits at 1; what
    // follows the fit is below the rule. The size check keeps the unsigned subtraction from
    // wrapping when the path is the shorter one.
    const std::size_t last_start = anchored ? 0 : (path.size() >= rule.size() ? path.size() - rule.size() : 0);
    for (std::size_t start = 0; start <= last_start && start + rule.size() <= path.size(); ++start) {
        bool all = true;
        for (std::size_t i = 0; i < rule.size() && all; ++i)
            all = component_matches(rule[i], path[start + i]);
        if (all)
            return true;
    }
    return false;
}

// `path` is a folder on the way to what `rule` names from the top.
bool leads_to(const std::vector<std::string>& rule, bool from_top, const std::vector<std::string>& path)
{
    // Paths as long as the rule or longer are for covers() to judge.
    if (!from_top || path.size() >= rule.size())
        return false;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (!component_matches(rule[i], path[i]))
            return false;
    return true;
}

}  // namespace

ClientSeries client_series(const std::optional<std::vector<int>>& version)
{
    // Vectors compare number by number: {2, 4, 9} is below {2, 5}, while {2, 5} and {2, 5, 1} are
    // not.
    if (version && *version < std::vector<int>{2, 5})
        return ClientSeries::V2_4;
    return ClientSeries::V2_5;
}

std::optional<SyncListLine> read_sync_list_line(const std::string& raw)
{
    std::string line = trim(raw, kBlanks);
    if (line.empty() || line.front() == '#' || line.front() == ';')
        return std::nullopt;
    SyncListLine read;
    if (line.front() == '!' || line.front() == '-') {
        read.exclude = true;
        line.erase(0, 1);
    }
    // Noted after the exclusion mark is gone and before components_of() drops the slash.
    if (!line.empty() && line.front() == '/')
        read.anchored = true;
    while (line.size() >= 2 && line.compare(line.size() - 2, 2, "/*") == 0)
        line.erase(line.size() - 2);
    std::string path;
    for (const auto& component : components_of(line)) {
        if (component == ".")
            continue;
        if (!path.empty())
            path += '/';
        path += component;
    }
    read.path = std::move(path);
    return read;
}

SyncRules::SyncRules(const std::vector<std::string>& skip_dir, bool strict_match, ClientSeries series,
                     std::optional<std::string> sync_list)
    : m_strict(strict_match), m_series(series)
{
    for (const auto& pattern : skip_dir) {
        if (pattern.empty())
            continue;
        auto regex = compile(expression_of(pattern, series));
        // The client refuses to start on a pattern that is no expression;
        // such a pattern leaves nothing out here.
        if (regex)
            m_skip_dir.push_back({pattern, std::move(regex)});
    }
    if (!sync_list)
        return;
    // Set before any line is read: a file with only comments is still a list, and as nothing in it
    // includes a path, it leaves everything out.
    m_sync_list.emplace();
    for (const auto& raw : split(*sync_list, '\n')) {
        const auto read = read_sync_list_line(raw);
        if (!read)
            continue;
        m_sync_list->push_back({trim(raw, kBlanks), read->exclude, read->anchored, components_of(read->path)});
    }
}

SyncRules SyncRules::from_config_report(const std::string& report, ClientSeries series,
                                        std::optional<std::string> sync_list)
{
    std::vector<std::string> patterns;
    if (const auto value = report_value(report, kSkipDirLabel))
        for (auto& pattern : split(*value, '|'))
            patterns.push_back(trim(pattern, kBlanks));
    // Only the exact text "true" switches strict matching on; a missing line counts as off.
    const auto strict = report_value(report, kStrictLabel);
    return SyncRules(patterns, strict && *strict == "true", series, std::move(sync_list));
}

bool SyncRules::pattern_matches(const Pattern& pattern, const std::string& folder) const
{
    auto matches = [&](const std::string& text) {
        return g_regex_match(pattern.regex.get(), text.c_str(), G_REGEX_MATCH_DEFAULT, nullptr) != FALSE;
    };
    if (matches("/" + folder))
        return true;
    if (m_strict)
        return false;
    // Without a slash rfind() gives npos, and adding 1 wraps it to 0, so the whole of a top
    // folder's path is its name.
    if (m_series == ClientSeries::V2_5)
        return matches(folder.substr(folder.rfind('/') + 1));
    // Every tail of the path, the name first.
    for (auto slash = folder.rfind('/');; slash = folder.rfind('/', slash - 1)) {
        // For "X/Documents/Old" the texts tried are "Old", "Documents/Old" and "X/Documents/Old".
        if (matches(slash == std::string::npos ? folder : folder.substr(slash + 1)))
            return true;
        // A slash at 0 must end the loop too: slash - 1 would wrap and start the search from the
        // end again.
        if (slash == std::string::npos || slash == 0)
            return false;
    }
}

std::optional<ExclusionVerdict> SyncRules::skip_dir_verdict(const std::string& folder) const
{
    // When several patterns match, the first in configuration order is the one reported.
    for (const Pattern& pattern : m_skip_dir) {
        if (!pattern_matches(pattern, folder))
            continue;
        ExclusionVerdict verdict;
        verdict.source = ExclusionVerdict::Source::SkipDir;
        verdict.rule = pattern.text;
        verdict.excluded_path = folder;
        return verdict;
    }
    return std::nullopt;
}

// Needs m_sync_list to be set, which verdict() checks before the call.
bool SyncRules::sync_list_includes(const std::string& path, std::string& deciding_line) const
{
    const auto components = components_of(path);
    for (const ListLine& line : *m_sync_list) {
        // 2.4 walks towards an unanchored inclusion from the top as well.
        const bool later = m_series == ClientSeries::V2_5;
        // With "!/Documents/Old" first, the path "Documents" is on the way: 2.5 lets that line
        // decide and leaves the folder out, while 2.4 passes on to the next line.
        const bool on_the_way = line.exclude ? later && leads_to(line.components, line.anchored, components)
                                             : leads_to(line.components, line.anchored || !later, components);
        const bool speaks = on_the_way || covers(line.components, line.anchored, components);
        if (!speaks)
            continue;
        if (line.exclude)
            deciding_line = line.line;
        return !line.exclude;
    }
    // No line spoke of the path, and the empty text tells the caller so.
    deciding_line.clear();
    return false;
}

// The client walks the folder from its top and never looks below a folder
// it leaves out: the topmost rule is the one that counts.
ExclusionVerdict SyncRules::verdict(const std::string& relative, bool is_folder) const
{
    // Most configurations leave nothing out: asked for every entry listed.
    if (m_skip_dir.empty() && !m_sync_list)
        return {};
    std::string path;
    const auto components = components_of(relative);
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (!path.empty())
            path += '/';
        path += components[i];
        // Every prefix short of the full path must be a folder; is_folder matters for the last
        // component alone.
        const bool folder = i + 1 < components.size() || is_folder;
        std::optional<ExclusionVerdict> found;
        if (folder)
            found = skip_dir_verdict(path);
        std::string line;
        if (!found && m_sync_list && !sync_list_includes(path, line)) {
            found.emplace();
            found->source = ExclusionVerdict::Source::SyncList;
            found->rule = line;
            found->excluded_path = path;
        }
        if (found) {
            // Set when the walk stopped above the entry itself, as at "a" for "a/b".
            found->by_parent = i + 1 < components.size();
            return *found;
        }
    }
    return {};
}

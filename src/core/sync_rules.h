#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Which entries the client leaves out, and by which rule: the skip_dir
// patterns (with skip_dir_strict_match) and, where the user keeps one, the
// sync_list file of selective sync. Both series were run with each rule
// against local folders in a dry run (tests/net/real_client_rules_test.cpp);
// where they differ, the rule follows the series:
//
// - skip_dir: a pattern is tested against the folder's path with a leading
//   "/" ("/Documents/Old" hides that folder alone, strict or not). Without
//   strict matching it is also tested against the folder's name ("Old"
//   hides every folder named so) and, in 2.4, against every tail of the path
//   ("Documents/Old" hides "X/Documents/Old" too; 2.5 does not read it so at
//   all). With strict matching a bare name hides nothing, not even at the top.
// - sync_list: lines are read in order, and the first that speaks of a path
//   decides. An inclusion speaks of its path, of everything below it and of
//   the folders on the way to it; an exclusion ("!" or "-") speaks of its
//   path and what is below it, and in 2.5 also of the folders on the way to
//   it (so "!/Documents/Old" before "/Documents" leaves all of Documents out
//   there). Nothing the lines leave unspoken of is synced.
enum class ClientSeries { V2_4, V2_5 };

// Why an entry is left out, if it is.
struct ExclusionVerdict {
    enum class Source { None, SkipDir, SyncList };
    Source source = Source::None;
    // The rule as the configuration holds it: the skip_dir pattern, or the
    // sync_list line; empty when no sync_list line includes the path.
    std::string rule;
    // The path (relative to the sync folder) the rule leaves out: the
    // entry's own, or a parent folder's.
    std::string excluded_path;
    bool by_parent = false;

    bool excluded() const { return source != Source::None; }
};

class SyncRules {
public:
    // Leaves nothing out.
    SyncRules() = default;
    // `skip_dir`: the patterns as the client merges them (its "|" split
    // already); `sync_list`: the file's text, none when there is no file.
    SyncRules(const std::vector<std::string>& skip_dir, bool strict_match, ClientSeries series,
              std::optional<std::string> sync_list);

    // From the client's own `--display-config` report (the merged skip_dir
    // value and skip_dir_strict_match, as the client read them).
    static SyncRules from_config_report(const std::string& report, ClientSeries series,
                                        std::optional<std::string> sync_list);

    // The rule that leaves out the entry at `relative` (a folder when
    // `is_folder`), the topmost one when several do.
    ExclusionVerdict verdict(const std::string& relative, bool is_folder) const;

    bool has_sync_list() const { return m_sync_list.has_value(); }
    ClientSeries series() const { return m_series; }

private:
    struct Pattern {
        std::string text;
        std::shared_ptr<GRegex> regex;
    };
    struct ListLine {
        std::string line;  // as written, for the verdict
        bool exclude = false;
        bool anchored = false;
        std::vector<std::string> components;
    };
    std::optional<ExclusionVerdict> skip_dir_verdict(const std::string& folder) const;
    bool pattern_matches(const Pattern& pattern, const std::string& folder) const;
    // true: the list syncs `path`; false with the line that leaves it out.
    bool sync_list_includes(const std::string& path, std::string& deciding_line) const;

    std::vector<Pattern> m_skip_dir;
    bool m_strict = false;
    ClientSeries m_series = ClientSeries::V2_5;
    std::optional<std::vector<ListLine>> m_sync_list;
};

// The series of a client version (2.5 when it is not known: the main target).
ClientSeries client_series(const std::optional<std::vector<int>>& version);

// The paths (relative, "/"-separated, no empty component) of a sync_list
// line, read as the client reads it: "!" or "-" marks an exclusion, a
// leading "/" anchors the line to the sync folder's top, a trailing "/" or
// "/*" names a folder and all it holds. None for comments and blank lines.
struct SyncListLine {
    bool exclude = false;
    bool anchored = false;
    std::string path;
};
std::optional<SyncListLine> read_sync_list_line(const std::string& line);

#include "core/exclusions.h"

#include <glib/gi18n.h>
#include <glibmm/fileutils.h>
#include <glibmm/ustring.h>

#include <iostream>


#include "core/client_config.h"
#include "core/client_files.h"
#include "core/onedrive_name.h"
#include "core/status_report.h"
#include "core/sync_list.h"

namespace {

constexpr const char* kStrictOption = "skip_dir_strict_match";

// The user's sync_list, when there is one: the client then syncs only what
// it names, and the toggle edits it.
std::optional<std::string> sync_list_in_use(const std::string& config_dir)
{
    auto path = client_files::sync_list_file(config_dir);
    if (!path || !Glib::file_test(*path, Glib::FILE_TEST_EXISTS))
        return std::nullopt;
    return path;
}

std::string text_of(const std::optional<std::string>& path)
{
    if (!path)
        return {};
    return client_config::read_file_text(*path).value_or(std::string());
}

std::string left_out_with_parent(const ExclusionVerdict& verdict)
{
    // TRANSLATORS: %1 is the folder (relative to the sync folder) whose rule leaves the entry out.
    return Glib::ustring::compose(_("it is left out with the folder %1, which must be included first"),
                                  verdict.excluded_path);
}

}  // namespace

SyncRules Exclusions::rules() const
{
    const std::string config = text_of(client_files::config_file(m_config_dir));
    const auto strict = client_config::read_option(config, kStrictOption);
    std::optional<std::string> list;
    if (const auto path = sync_list_in_use(m_config_dir))
        list = text_of(path);
    return SyncRules(client_config::read_list_option(config, status_report::kSkipDirOption),
                     strict && *strict == "true", series(), list);
}

Exclusions::Toggle Exclusions::toggle_of(const std::string& relative, bool is_folder) const
{
    Toggle toggle;
    toggle.verdict = rules().verdict(relative, is_folder);
    const auto list = sync_list_in_use(m_config_dir);
    toggle.edits_sync_list = list.has_value();
    toggle.file = list ? *list : client_files::config_file(m_config_dir).value_or(std::string());
    // A parent the sync_list merely does not name is no bar: a line for the
    // entry includes the folders on its way.
    const bool unlisted = toggle.verdict.source == ExclusionVerdict::Source::SyncList && toggle.verdict.rule.empty();
    if (toggle.verdict.by_parent && !unlisted)
        toggle.action = Toggle::Action::None;
    else if (toggle.verdict.excluded())
        toggle.action = Toggle::Action::Include;
    if (toggle.action != Toggle::Action::Exclude || !list)
        return toggle;
    // 2.5 reads an exclusion line as speaking of the folders on its way too.
    const auto edited = sync_list::edit(text_of(list), relative, true, series());
    const SyncRules after({}, false, series(), edited.text);
    for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
        if (after.verdict(relative.substr(0, slash), true).excluded()) {
            toggle.also_leaves_out = relative.substr(0, slash);
            break;
        }
    return toggle;
}

std::string Exclusions::set_excluded(const std::string& relative, bool excluded)
{
    if (relative.empty())
        return _("the sync folder itself cannot be excluded");
    // The client never syncs such an entry, and its name in the file would
    // keep the client from starting at all.
    if (const NameProblem problem = onedrive_name_problem(relative); problem != NameProblem::None)
        return name_problem_text(problem);
    if (!client_files::config_file(m_config_dir))
        return _("HOME is not set");
    // The client makes its directory on its first start; an exclusion may
    // come before that (a new XDG_CONFIG_HOME, say).
    std::string directory_error;
    if (!client_files::make_config_directory(&directory_error, m_config_dir))
        return directory_error;
    const auto list = sync_list_in_use(m_config_dir);
    if (!excluded && !list) {
        const ExclusionVerdict verdict = rules().verdict(relative, true);
        if (verdict.by_parent)
            return left_out_with_parent(verdict);
    }
    const client_config::FileEdit edit = list ? edit_sync_list(*list, relative, excluded) : edit_skip_dir(relative, excluded);
    if (edit.outcome == client_config::EditOutcome::Unsupported)
        return list ? _("the sync_list file cannot name this entry on a line of its own")
                    : _("the client's skip_dir list cannot hold a name with \"|\" or a line break");
    if (!edit.error.empty()) {
        g_warning("Could not update the client's rules: %s", edit.error.c_str());
        return edit.error;
    }
    if (edit.written) {
        std::cout << (excluded ? "Added to" : "Removed from") << (list ? " sync_list: " : " skip_dir: ") << relative
                  << std::endl;
        m_changed.emit(relative, excluded);
    }
    // A rule of the user's own that names more than this entry (a name
    // matched at any depth, a wildcard) is not Nimbrel's to take away.
    if (!excluded) {
        const ExclusionVerdict still = rules().verdict(relative, true);
        if (still.by_parent)
            return left_out_with_parent(still);
        if (still.excluded())
            // TRANSLATORS: %1 is a rule of the client's configuration, as written there.
            return Glib::ustring::compose(_("the rule \"%1\" still leaves it out"), still.rule);
    }
    return {};
}

client_config::FileEdit Exclusions::edit_skip_dir(const std::string& relative, bool excluded)
{
    // Older versions wrote the name as it is, or its bare pattern, which the
    // client matches at any depth: those spellings go too.
    const std::string rule = client_config::skip_dir_rule(relative);
    std::vector<std::string> other_spellings{client_config::skip_dir_pattern(relative)};
    if (other_spellings.front() != relative)
        other_spellings.push_back(relative);
    return client_config::edit_list_option_in_file(*client_files::config_file(m_config_dir), status_report::kSkipDirOption, rule,
                                                   excluded, other_spellings);
}

client_config::FileEdit Exclusions::edit_sync_list(const std::string& path, const std::string& relative,
                                                   bool excluded)
{
    const ClientSeries now = series();
    return client_config::edit_text_file(
        path, [&](const std::string& text) { return sync_list::edit(text, relative, excluded, now); });
}

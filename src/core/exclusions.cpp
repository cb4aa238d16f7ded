#include "core/exclusions.h"

#include <glib/gi18n.h>
#include <glibmm/fileutils.h>
#include <glibmm/ustring.h>

#include <glib.h>

#include <optional>
#include <vector>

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

std::optional<std::string> list_text(const std::string& config_dir)
{
    if (const auto path = sync_list_in_use(config_dir))
        return text_of(path);
    return std::nullopt;
}

// The rule that excludes a folder, and the spellings older versions wrote,
// which the client matches at any depth: those go too.
struct SkipDirSpelling {
    std::string rule;
    std::vector<std::string> others;
};

SkipDirSpelling skip_dir_spelling(const std::string& relative)
{
    SkipDirSpelling spelling{client_config::skip_dir_rule(relative), {client_config::skip_dir_pattern(relative)}};
    if (spelling.others.front() != relative)
        spelling.others.push_back(relative);
    return spelling;
}

std::string cannot_change(const std::string& why)
{
    // TRANSLATORS: %1 says why, as in "it is left out with the folder Documents, which must be included first".
    return Glib::ustring::compose(_("Sync cannot be changed here: %1"), why);
}

// What the toggle's edit changes, for a toggle that can act.
std::string change_text(const Exclusions::Toggle& toggle, const std::string& relative)
{
    using Action = Exclusions::Toggle::Action;
    if (toggle.action == Action::Exclude && !toggle.edits_sync_list)
        // TRANSLATORS: %1 is the entry's path, relative to the sync folder.
        return Glib::ustring::compose(_("Disable Sync: a skip_dir rule in the client's configuration will leave out %1"),
                                      relative);
    if (toggle.action == Action::Exclude && toggle.also_leaves_out.empty())
        return Glib::ustring::compose(_("Disable Sync: a line of the sync_list file will leave out %1"), relative);
    if (toggle.action == Action::Exclude)
        // TRANSLATORS: %1 is the entry's path, %2 a folder above it, both relative to the sync folder.
        return Glib::ustring::compose(
            _("Disable Sync: a line of the sync_list file will leave out %1, and the client then leaves out the "
              "folder %2 as well"),
            relative, toggle.also_leaves_out);
    if (toggle.verdict.rule.empty())
        return Glib::ustring::compose(_("Enable Sync: a line of the sync_list file will name %1"), relative);
    if (toggle.edits_sync_list)
        // TRANSLATORS: %1 is a line of the sync_list file, as written there.
        return Glib::ustring::compose(_("Enable Sync: the line \"%1\" goes from the sync_list file"),
                                      toggle.verdict.rule);
    // TRANSLATORS: %1 is a skip_dir rule of the client's configuration, as written there.
    return Glib::ustring::compose(_("Enable Sync: the rule \"%1\" goes from skip_dir"), toggle.verdict.rule);
}

Exclusions::Toggle& cannot_act(Exclusions::Toggle& toggle, const std::string& why)
{
    toggle.action = Exclusions::Toggle::Action::None;
    toggle.reason = why;
    toggle.description = cannot_change(why);
    return toggle;
}

// A folder above `relative` that the rules after its exclusion leave out by
// a line: 2.5 reads an exclusion line as speaking of the folders on its way
// too. (A folder the list no longer names once the entry's own line goes
// held nothing else the list names: nothing is lost with it.)
std::string folder_left_out_with(const SyncRules& after, const std::string& relative)
{
    for (auto slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
        if (!after.verdict(relative.substr(0, slash), true).rule.empty())
            return relative.substr(0, slash);
    return {};
}

std::string left_out_with_parent(const ExclusionVerdict& verdict)
{
    // TRANSLATORS: %1 is the folder (relative to the sync folder) whose rule leaves the entry out.
    return Glib::ustring::compose(_("it is left out with the folder %1, which must be included first"),
                                  verdict.excluded_path);
}

}  // namespace

SyncRules Exclusions::rules_of(const std::string& config, const std::optional<std::string>& list) const
{
    const auto strict = client_config::read_option(config, kStrictOption);
    return SyncRules(client_config::read_list_option(config, status_report::kSkipDirOption),
                     strict && *strict == "true", series(), list);
}

SyncRules Exclusions::rules() const
{
    return rules_of(text_of(client_files::config_file(m_config_dir)), list_text(m_config_dir));
}

Exclusions::Toggle Exclusions::toggle_of(const std::string& relative, bool is_folder) const
{
    Toggle toggle;
    const std::string config = text_of(client_files::config_file(m_config_dir));
    const auto list_path = sync_list_in_use(m_config_dir);
    const auto list = list_text(m_config_dir);
    toggle.verdict = rules_of(config, list).verdict(relative, is_folder);
    toggle.edits_sync_list = list.has_value();
    toggle.file = list_path ? *list_path : client_files::config_file(m_config_dir).value_or(std::string());
    const bool exclude = !toggle.verdict.excluded();
    toggle.action = exclude ? Toggle::Action::Exclude : Toggle::Action::Include;
    if (const NameProblem problem = onedrive_name_problem(relative); problem != NameProblem::None)
        return cannot_act(toggle, name_problem_text(problem));
    // The edit set_excluded would make, tried on the text: the toggle offers
    // only what changes the client's reading.
    const auto after = rules_after_edit(config, list, relative, exclude);
    const ExclusionVerdict edited = after ? after->verdict(relative, is_folder) : toggle.verdict;
    if (!after || edited.excluded() != exclude) {
        toggle.blocking = edited;
        return cannot_act(toggle, why_unchanged(toggle, is_folder));
    }
    if (exclude && list)
        toggle.also_leaves_out = folder_left_out_with(*after, relative);
    toggle.description = change_text(toggle, relative);
    return toggle;
}

std::optional<SyncRules> Exclusions::rules_after_edit(const std::string& config, const std::optional<std::string>& list,
                                                      const std::string& relative, bool exclude) const
{
    if (list) {
        const client_config::TextEdit edit = sync_list::edit(*list, relative, exclude, series());
        if (edit.outcome == client_config::EditOutcome::Unsupported)
            return std::nullopt;
        return rules_of(config, edit.text);
    }
    const SkipDirSpelling spelling = skip_dir_spelling(relative);
    const client_config::TextEdit edit = client_config::edit_list_option(
        config, status_report::kSkipDirOption, spelling.rule, exclude, spelling.others);
    if (edit.outcome == client_config::EditOutcome::Unsupported)
        return std::nullopt;
    return rules_of(edit.text, list);
}

std::string Exclusions::why_unchanged(const Toggle& toggle, bool is_folder)
{
    const ExclusionVerdict& verdict = toggle.blocking;
    if (!toggle.edits_sync_list && !is_folder && !verdict.excluded())
        return _("the client's skip_dir leaves out folders only");
    if (verdict.by_parent)
        return left_out_with_parent(verdict);
    if (verdict.excluded() && !verdict.rule.empty())
        // TRANSLATORS: %1 is a rule of the client's configuration or sync_list file, as written there.
        return Glib::ustring::compose(_("the rule \"%1\" leaves out more than this entry"), verdict.rule);
    return toggle.edits_sync_list ? _("the sync_list file cannot name this entry on a line of its own")
                                  : _("the client's skip_dir list cannot hold a name with \"|\" or a line break");
}

std::string Exclusions::Toggle::menu_label() const
{
    switch (action) {
    case Action::Exclude:
        if (!also_leaves_out.empty())
            // TRANSLATORS: %1 is a folder (relative to the sync folder) the client leaves out with the entry.
            return Glib::ustring::compose(_("Exclude from Sync, with %1"), also_leaves_out);
        return _("Exclude from Sync");
    case Action::Include:
        return _("Include in Sync");
    case Action::None:
        break;
    }
    if (blocking.by_parent)
        // TRANSLATORS: %1 is the folder, relative to the sync folder, whose rule leaves the entry out.
        return Glib::ustring::compose(_("Excluded with %1"), blocking.excluded_path);
    return verdict.excluded() ? _("Include in Sync") : _("Exclude from Sync");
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
        g_debug("%s %s: %s", excluded ? "Added to" : "Removed from", list ? "sync_list" : "skip_dir", relative.c_str());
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
    const SkipDirSpelling spelling = skip_dir_spelling(relative);
    return client_config::edit_list_option_in_file(*client_files::config_file(m_config_dir), status_report::kSkipDirOption,
                                                   spelling.rule, excluded, spelling.others);
}

client_config::FileEdit Exclusions::edit_sync_list(const std::string& path, const std::string& relative,
                                                   bool excluded)
{
    const ClientSeries now = series();
    return client_config::edit_text_file(
        path, [&](const std::string& text) { return sync_list::edit(text, relative, excluded, now); });
}

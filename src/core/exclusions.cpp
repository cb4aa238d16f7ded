#include "core/exclusions.h"

#include <glib/gi18n.h>

#include <iostream>

#include "core/client_config.h"
#include "core/client_files.h"
#include "core/onedrive_name.h"
#include "core/status_report.h"

std::string Exclusions::set_excluded(const std::string& relative, bool excluded)
{
    if (relative.empty())
        return _("the sync folder itself cannot be excluded");
    // The client never syncs such an entry, and its name in the file would
    // keep the client from starting at all.
    if (const NameProblem problem = onedrive_name_problem(relative); problem != NameProblem::None)
        return name_problem_text(problem);
    auto path = client_files::config_file(m_config_dir);
    if (!path)
        return _("HOME is not set");
    // The client makes its directory on its first start; an exclusion may
    // come before that (a new XDG_CONFIG_HOME, say).
    std::string directory_error;
    if (!client_files::make_config_directory(&directory_error, m_config_dir))
        return directory_error;
    // Older versions wrote the name as it is, which the client reads as a
    // pattern: that spelling goes too.
    const std::string pattern = client_config::skip_dir_pattern(relative);
    std::vector<std::string> other_spellings;
    if (pattern != relative)
        other_spellings.push_back(relative);
    auto edit = client_config::edit_list_option_in_file(*path, status_report::kSkipDirOption, pattern, excluded,
                                                        other_spellings);
    if (edit.outcome == client_config::EditOutcome::Unsupported)
        return _("the client's skip_dir list cannot hold a name with \"|\" or a line break");
    if (!edit.error.empty()) {
        std::cerr << "ERROR: Could not update the client configuration: " << edit.error << std::endl;
        return edit.error;
    }
    std::cout << (excluded ? "Added to" : "Removed from") << " skip_dir: " << relative << std::endl;
    m_changed.emit(relative, excluded);
    return {};
}

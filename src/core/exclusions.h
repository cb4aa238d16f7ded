#pragma once

#include <sigc++/signal.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/client_config.h"
#include "core/sync_rules.h"

// Excluding an entry from sync, or including it again, at any depth: an
// edit of the `skip_dir` list in the client's own configuration, or, where
// the user keeps a sync_list file (selective sync), of that file. The
// client reads both only when it starts.
class Exclusions {
public:
    // In the client's configuration directory `config_dir` ("" for its default).
    explicit Exclusions(std::string config_dir = {}) : m_config_dir(std::move(config_dir)) {}

    // What the toggle of an entry would do, for every surface that offers
    // it: found by trying the edit on the files' text, so that a surface
    // never offers an edit that would change nothing.
    struct Toggle {
        enum class Action {
            Exclude,  // the entry is synced: the edit leaves it out
            Include,  // the entry is left out: the edit takes it back (drops its
                      // rule, or names it in the sync_list)
            None,     // no edit of Nimbrel's changes it (a parent's rule, a
                      // rule of the user's that names more, a file skip_dir
                      // cannot name, a name OneDrive cannot hold)
        };
        Action action = Action::Exclude;
        // Why the entry is left out now, if it is.
        ExclusionVerdict verdict;
        // For a toggle that can do nothing: why the entry would be left out
        // after the edit still (a parent's rule, the user's own).
        ExclusionVerdict blocking;
        // The edit goes into the sync_list file rather than skip_dir.
        bool edits_sync_list = false;
        // The file the edit goes into (the configuration or the sync_list).
        std::string file;
        // A folder above the entry that the exclusion would leave out as
        // well (the 2.5 series' reading of a sync_list exclusion), if any.
        std::string also_leaves_out;
        // For a toggle that can do nothing, why (as the failure of an edit
        // asked for anyway is told); empty otherwise.
        std::string reason;
        // What the toggle would change, or why it cannot, in a sentence (its
        // tooltip, the menu item's description).
        std::string description;
        // Its name in a menu.
        std::string menu_label() const;
    };

    // The client series whose reading of the rules counts (2.5 until told).
    void set_series(std::function<ClientSeries()> series) { m_series = std::move(series); }

    // "" when the edit is in the file (or was there already), else why not.
    std::string set_excluded(const std::string& relative, bool excluded);

    // The rules as the files hold them now.
    SyncRules rules() const;
    Toggle toggle_of(const std::string& relative, bool is_folder) const;

    // The file now excludes (true) or includes `relative`.
    sigc::signal<void(const std::string&, bool)>& signal_changed() { return m_changed; }

private:
    std::string m_config_dir;
    SyncRules rules_of(const std::string& config, const std::optional<std::string>& list) const;
    // The rules as the edit set_excluded makes would leave them; none when
    // the file cannot hold the edit.
    std::optional<SyncRules> rules_after_edit(const std::string& config, const std::optional<std::string>& list,
                                              const std::string& relative, bool exclude) const;
    static std::string why_unchanged(const Toggle& toggle, bool is_folder);
    client_config::FileEdit edit_skip_dir(const std::string& relative, bool excluded);
    client_config::FileEdit edit_sync_list(const std::string& path, const std::string& relative, bool excluded);
    ClientSeries series() const { return m_series ? m_series() : ClientSeries::V2_5; }

    std::function<ClientSeries()> m_series;
    sigc::signal<void(const std::string&, bool)> m_changed;
};

#pragma once

#include <optional>
#include <string>
#include <vector>

// One OneDrive account as Nimbrel's settings keep it: the client's
// configuration directory (its token, its config, its database) and the
// folder it syncs. The first account is the one every earlier version knew:
// no name, and the client's default configuration directory.
struct AccountEntry {
    // "" for the first account.
    std::string name;
    // "" for the first account: the client's default (client_files).
    std::string config_dir;
    // "" until a folder has been chosen.
    std::string sync_dir;

    bool is_first() const { return name.empty(); }
};

// A name becomes part of file names (~/.config/onedrive-NAME), of the user
// unit's name (onedrive-NAME.service) and of action names (sync.NAME): 1 to
// 32 ASCII letters, digits and hyphens. The reason a name cannot be used, or
// nullopt when it can; `taken` names the accounts there are.
std::optional<std::string> account_name_problem(const std::string& name, const std::vector<AccountEntry>& taken);

// The account's name as a person reads it ("OneDrive" for the first).
std::string account_display_name(const AccountEntry& account);

// A window's title that says whose it is: "Sync stopped — work" when
// `account_label` names an account, `title` alone when it is "" (one
// account, which needs no naming).
std::string title_for_account(const std::string& title, const std::string& account_label);

// Where a new account's client keeps its files unless the user says
// otherwise, by the rule the client follows for its own directory:
// $XDG_CONFIG_HOME/onedrive-NAME, else HOME/.config/onedrive-NAME.
// nullopt when HOME is unset or empty.
std::optional<std::string> default_account_config_dir(const std::string& name);
// HOME/OneDrive - NAME.
std::optional<std::string> default_account_sync_dir(const std::string& name);

// The configuration directory the account's client reads: its own, or the
// client's default for the first account ("" when HOME is unknown).
std::string effective_config_dir(const AccountEntry& account);

// `path` made absolute with links resolved as far as it exists; the rest
// follows as written, without "." parts, trailing or doubled slashes.
std::string canonical_path(const std::string& path);

// Why `candidate` cannot join `accounts`, or nullopt when it can: two
// accounts never share a sync folder or a configuration directory, and no
// folder of one lies inside another's (or inside its own other folder),
// compared as canonical paths so that a link cannot hide the overlap. The
// candidate's own entry in `accounts` (same name) is skipped.
std::optional<std::string> account_refusal(const std::vector<AccountEntry>& accounts, const AccountEntry& candidate);

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/account_quota.h"
#include "core/activity_log.h"
#include "core/client.h"
#include "core/client_options.h"
#include "core/client_service.h"
#include "core/conflict_copies.h"
#include "core/entry_sync.h"
#include "core/exclusions.h"
#include "core/folder_entries.h"
#include "core/intents.h"
#include "core/listed_folders.h"
#include "core/sign_in.h"
#include "core/settings.h"
#include "core/status_cache.h"
#include "core/sync_supervisor.h"
#include "core/transfer_notifier.h"

// Everything the program knows and runs, display-free: the client, the
// settings, the sync run, the sign-in, the entries' states, the one-off
// syncs and the exclusions, and the intents: everything the user can ask,
// as actions. The application owns one; the windows, the tray and the
// notifications observe its parts and activate its intents.
class SyncModel {
public:
    SyncModel();
    // With the given client executable instead of the one found.
    explicit SyncModel(const std::string& client_executable);
    // The model of one account (its name and configuration directory count;
    // the rest is read from its settings), with the given client executable
    // or, when it is "", the one found.
    SyncModel(const AccountEntry& account, const std::string& client_executable);
    SyncModel(const SyncModel&) = delete;
    SyncModel& operator=(const SyncModel&) = delete;

    // The account as it stands now: its name, its own configuration
    // directory ("" for the first account's default) and its sync folder.
    AccountEntry account() const;
    const std::string& account_name() const { return m_settings.account(); }

    Client& client() { return m_client; }
    Settings& settings() { return m_settings; }
    SyncSupervisor& supervisor() { return m_supervisor; }
    StatusCache& statuses() { return m_statuses; }
    SignIn& sign_in() { return m_sign_in; }
    EntrySync& entry_sync() { return m_entry_sync; }
    Exclusions& exclusions() { return m_exclusions; }
    ClientService& service() { return m_service; }
    // What happened lately (in memory only), and the one summing-up
    // notification per pass that changed something.
    ActivityLog& activity() { return m_activity; }
    TransferNotifier& transfer_notifier() { return m_transfer_notifier; }
    Intents& intents() { return m_intents; }
    // The account's drive and space, asked after passes, and its warnings.
    AccountQuota& account_quota() { return m_account_quota; }
    // The conflict copies the client kept in the sync folder.
    ConflictCopies& conflict_copies() { return m_conflict_copies; }

    // The entries of the folder `relative_dir` of the sync folder ("" for
    // its top, "Documents/Projects" below it) and their states, kept current
    // by the client's live output, its reports, the failed items of its last
    // pass and the one-off syncs. Made per listed folder: each surface lists
    // the folder it shows, several may be alive at once, and every one of
    // them follows the same parts here with the same rule.
    std::unique_ptr<FolderEntries> list_folder(const std::string& relative_dir);

    // What the user must hear after a removal that left the sync folder's
    // files in place, in part or whole.
    struct RemovalNotice {
        bool error;
        std::string text;
        std::string detail;
    };
    using RemovalDone = std::function<void(const std::optional<RemovalNotice>&)>;

    // Signs out for good: stops the client (gracefully) and any other client
    // syncing this account, then deletes its token and, with
    // `delete_sync_dir`, the sync folder, forgets the folder, and runs `done`
    // with what stayed on the disk, if anything. The clients must be gone
    // first, or they would upload the deletions or write a fresh token back.
    // Other accounts' clients are never touched.
    void remove_account(bool delete_sync_dir, RemovalDone done);
    // The user answered both questions after the client refused to delete
    // many items online: one run with --force, then the monitor again.
    // Refused (false) unless the refusal still stands and the intent to
    // allow it is enabled.
    bool allow_big_delete();
    // Stops Nimbrel's own client for good, as the program ends (gracefully,
    // with its whole process group), then runs `done`. Every other client
    // (the service's, one the user runs) keeps running.
    void shut_down(std::function<void()> done);

    // Writes the client options changed in the Preferences window (nothing
    // when one is refused) and restarts the client once to read them, with
    // the resync when one of them needs it.
    client_options::WriteResult apply_client_options(const std::map<std::string, std::string>& changes);

private:
    void connect_parts();
    void follow_failed_items();
    void connect_safety_parts();
    void on_exclusion_changed();
    void restart_for_config();

    Client m_client;
    Settings m_settings;
    ClientService m_service;
    SyncSupervisor m_supervisor;
    StatusCache m_statuses;
    SignIn m_sign_in;
    EntrySync m_entry_sync;
    Exclusions m_exclusions;
    ActivityLog m_activity;
    TransferNotifier m_transfer_notifier;
    ListedFolders m_listed_folders;
    AccountQuota m_account_quota;
    ConflictCopies m_conflict_copies;
    // Last: it watches every part above.
    Intents m_intents;
};

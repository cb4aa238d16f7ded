#pragma once

#include <giomm/menu.h>
#include <sigc++/connection.h>

#include <string>

#include "core/sync_state.h"

class SyncModel;
typedef struct _CloudProvidersProviderExporter CloudProvidersProviderExporter;
typedef struct _CloudProvidersAccountExporter CloudProvidersAccountExporter;

// One account in the file managers' sidebar, through libcloudproviders
// (SidebarAccounts is the provider that holds them): "OneDrive" for the
// first account, "OneDrive — NAME" for a further one, its path the
// account's sync folder and its status following that account's sync. Its
// menu holds the state line, Pause Sync or Resume Sync, and Open Nimbrel,
// each an action of the account's own group, so the sidebar greys what the
// window greys and a further account's Open Nimbrel shows its own window.
// The bookmark of the folder stays the client's own business: this adds none.
class SidebarAccount {
public:
    SidebarAccount(CloudProvidersProviderExporter* provider, SyncModel& model);
    ~SidebarAccount();
    SidebarAccount(const SidebarAccount&) = delete;
    SidebarAccount& operator=(const SidebarAccount&) = delete;

    // The account's object under the provider's: the first account's is
    // "OneDrive", a further one's "OneDrive_NAME" (a hyphen, which object
    // paths cannot hold, as "_", which account names cannot).
    static std::string id_of(const std::string& account);
    // What the sidebar names the account.
    static std::string name_of(const std::string& account);

    // What the account shows for `state`: libcloudproviders' status
    // (idle, syncing, error) and its details.
    enum class Status { Idle, Syncing, Error };
    static Status status_of(const SyncState& state);
    static std::string details_of(const SyncState& state);

private:
    void show(const SyncState& state);
    void build_menu(const SyncState& state);

    CloudProvidersProviderExporter* m_provider;
    SyncModel& m_model;
    CloudProvidersAccountExporter* m_account = nullptr;
    Glib::RefPtr<Gio::Menu> m_menu;
    std::string m_shown_folder;
    sigc::connection m_state_changed;
};

#pragma once

#include <giomm/dbusconnection.h>
#include <giomm/menu.h>
#include <sigc++/connection.h>

#include <string>

#include "core/sync_state.h"

class SyncModel;
typedef struct _CloudProvidersProviderExporter CloudProvidersProviderExporter;
typedef struct _CloudProvidersAccountExporter CloudProvidersAccountExporter;

// The account in the file managers' sidebar, through libcloudproviders:
// Nimbrel is a cloud provider on the session bus (registered by
// share/cloud-providers/org.nimbrel.ini) with one account, "OneDrive", whose
// path is the sync folder and whose status follows the sync. Its menu holds
// the state line, Pause Sync or Resume Sync, and Open Nimbrel, each an
// application action, so the sidebar greys what the window greys. The
// bookmark of the folder stays the client's own business: this adds none.
class SidebarAccount {
public:
    // A name of its own, taken once the objects are there: a sidebar that
    // sees the name appear finds the account at once (it does not ask
    // again), which the application's name, taken before any of its objects
    // can be made, would not promise.
    static constexpr const char* bus_name = "org.nimbrel.CloudProviders";
    static constexpr const char* object_path = "/org/nimbrel/CloudProviders";
    static constexpr const char* account_id = "OneDrive";

    SidebarAccount(const Glib::RefPtr<Gio::DBus::Connection>& connection, SyncModel& model);
    ~SidebarAccount();
    SidebarAccount(const SidebarAccount&) = delete;
    SidebarAccount& operator=(const SidebarAccount&) = delete;

    // What the account shows for `state`: libcloudproviders' status
    // (idle, syncing, error) and its details.
    enum class Status { Idle, Syncing, Error };
    static Status status_of(const SyncState& state);
    static std::string details_of(const SyncState& state);

private:
    void show(const SyncState& state);
    void build_menu(const SyncState& state);

    SyncModel& m_model;
    CloudProvidersProviderExporter* m_provider = nullptr;
    CloudProvidersAccountExporter* m_account = nullptr;
    Glib::RefPtr<Gio::Menu> m_menu;
    std::string m_shown_folder;
    guint m_name_id = 0;
    sigc::connection m_state_changed;
};

#pragma once

#include <giomm/dbusconnection.h>
#include <sigc++/connection.h>

#include <memory>
#include <string>
#include <vector>

class Accounts;
class SidebarAccount;
class SyncModel;
typedef struct _CloudProvidersProviderExporter CloudProvidersProviderExporter;

// Nimbrel as a cloud provider on the session bus (registered by
// share/cloud-providers/org.nimbrel.ini), with one SidebarAccount per
// account, made and removed with the account.
class SidebarAccounts {
public:
    // A name of its own, taken once the objects are there: a sidebar that
    // sees the name appear finds the accounts at once (it does not ask
    // again), which the application's name, taken before any of its objects
    // can be made, would not promise. Accounts added later are announced
    // through the provider's object manager.
    static constexpr const char* bus_name = "org.nimbrel.CloudProviders";
    static constexpr const char* object_path = "/org/nimbrel/CloudProviders";

    SidebarAccounts(const Glib::RefPtr<Gio::DBus::Connection>& connection, Accounts& accounts);
    ~SidebarAccounts();
    SidebarAccounts(const SidebarAccounts&) = delete;
    SidebarAccounts& operator=(const SidebarAccounts&) = delete;

private:
    struct Shown {
        SyncModel* model;
        std::unique_ptr<SidebarAccount> account;
    };
    void add(SyncModel& model);
    void remove(SyncModel& model);

    CloudProvidersProviderExporter* m_provider = nullptr;
    std::vector<Shown> m_shown;
    guint m_name_id = 0;
    std::vector<sigc::connection> m_connections;
};

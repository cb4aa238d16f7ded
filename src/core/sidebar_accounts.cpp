/*
 * Offers the accounts to file managers as one libcloudproviders provider on D-Bus and follows
 * Accounts as it grows and shrinks. The constructor adds the present accounts, connects add and
 * remove for later changes, and asks for the bus name last. Each entry of m_shown owns its
 * SidebarAccount, so erasing the entry withdraws the account.
 */
#include "core/sidebar_accounts.h"

#include <cloudproviders/cloudproviders.h>
#include <gio/gio.h>
#include <glib/gi18n.h>

#include <algorithm>

#include "core/accounts.h"
#include "core/sidebar_account.h"

namespace {

// N_ only marks the name for translation; the lookup happens in the constructor.
constexpr const char* kProviderName = N_("Nimbrel");

}  // namespace

SidebarAccounts::SidebarAccounts(const Glib::RefPtr<Gio::DBus::Connection>& connection, Accounts& accounts)
{
    m_provider = cloud_providers_provider_exporter_new(connection->gobj(), bus_name, object_path);
    cloud_providers_provider_exporter_set_name(m_provider, _(kProviderName));
    for (const auto& model : accounts.models())
        add(*model);
    m_connections.push_back(accounts.signal_added().connect(sigc::mem_fun(*this, &SidebarAccounts::add)));
    m_connections.push_back(accounts.signal_removing().connect(sigc::mem_fun(*this, &SidebarAccounts::remove)));
    m_name_id = g_bus_own_name_on_connection(connection->gobj(), bus_name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr);
}

SidebarAccounts::~SidebarAccounts()
{
    for (auto& connection : m_connections)
        connection.disconnect();
    if (m_name_id)
        g_bus_unown_name(m_name_id);
    // Must come before the provider's release: each SidebarAccount's destructor still calls the
    // provider.
    m_shown.clear();
    if (m_provider)
        g_object_unref(m_provider);
}

void SidebarAccounts::add(SyncModel& model)
{
    m_shown.push_back({&model, std::make_unique<SidebarAccount>(m_provider, model)});
}

void SidebarAccounts::remove(SyncModel& model)
{
    // Matched by the model's address; a model that was not added changes nothing.
    m_shown.erase(std::remove_if(m_shown.begin(), m_shown.end(),
                                 [&model](const Shown& shown) { return shown.model == &model; }),
                  m_shown.end());
}

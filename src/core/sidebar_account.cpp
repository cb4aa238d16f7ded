/*
 * Exports one account to the file managers' sidebar and keeps it in step with the account's sync
 * state. The constructor makes the exported account, gives it the model's action group and a menu,
 * shows the present state and then subscribes show to later ones. show passes on the folder,
 * status, details and icon, and has build_menu refill the menu; status_of and details_of translate
 * the state without touching the object.
 */
#include "core/sidebar_account.h"

#include <cloudproviders/cloudproviders.h>
#include <gio/gio.h>
#include <glib/gi18n.h>

#include <glibmm/ustring.h>

#include <algorithm>
#include <ctime>

#include "core/sync_model.h"
#include "core/tray_look.h"

namespace {

// The sidebar inserts the account's actions under this prefix.
constexpr const char* kPrefix = "cloudprovider.";
constexpr const char* kFirstId = "OneDrive";

}  // namespace

// The provider and the model are kept without taking a reference, so both must outlive this
// object: show reads the model, and the destructor still calls the provider.
SidebarAccount::SidebarAccount(CloudProvidersProviderExporter* provider, SyncModel& model)
    : m_provider(provider), m_model(model), m_menu(Gio::Menu::create())
{
    m_account = cloud_providers_account_exporter_new(m_provider, id_of(model.account_name()).c_str());
    // The account's address is not known to Nimbrel yet: the name alone.
    cloud_providers_account_exporter_set_name(m_account, name_of(model.account_name()).c_str());
    cloud_providers_account_exporter_set_action_group(m_account, G_ACTION_GROUP(model.intents().group()->gobj()));
    cloud_providers_account_exporter_set_menu_model(m_account, G_MENU_MODEL(m_menu->gobj()));
    // The signal reports only later changes, so the present state is shown by hand once.
    show(model.supervisor().state());
    m_state_changed = model.supervisor().signal_state_changed().connect(sigc::mem_fun(*this, &SidebarAccount::show));
}

SidebarAccount::~SidebarAccount()
{
    // Disconnected first, so that no state change can call show on an account already removed.
    m_state_changed.disconnect();
    // The provider holds the account from its making on, and lets it go
    // as it is removed.
    if (m_account)
        cloud_providers_provider_exporter_remove_account(m_provider, m_account);
}

std::string SidebarAccount::id_of(const std::string& account)
{
    if (account.empty())
        return kFirstId;
    std::string id = std::string(kFirstId) + "_" + account;
    // For the account "work-eu", "OneDrive_work-eu" becomes "OneDrive_work_eu".
    std::replace(id.begin(), id.end(), '-', '_');
    return id;
}

std::string SidebarAccount::name_of(const std::string& account)
{
    if (account.empty())
        return "OneDrive";
    // TRANSLATORS: a further account in the file manager's sidebar; %1 is
    // the account's name.
    return Glib::ustring::compose(_("OneDrive \u2014 %1"), account).raw();
}

SidebarAccount::Status SidebarAccount::status_of(const SyncState& state)
{
    using Phase = SyncState::Phase;
    switch (state.phase) {
    case Phase::Starting:
    case Phase::Syncing:
        return Status::Syncing;
    case Phase::Error:
    case Phase::SignedOut:
    case Phase::Offline:
        return Status::Error;
    // The remaining phases count as idle. A phase added to SyncState lands here too, unless it
    // gets a case above.
    default:
        return Status::Idle;
    }
}

// Only Phase::Error gives its reason. SignedOut and Offline also have the error status, but their
// details are the plain summary.
std::string SidebarAccount::details_of(const SyncState& state)
{
    if (state.phase == SyncState::Phase::Error)
        return sync_error_reason(state);
    return sync_state_summary(state);
}

void SidebarAccount::show(const SyncState& state)
{
    // The folder may be chosen (or changed) while the program runs.
    const std::string folder = m_model.settings().sync_dir();
    // m_shown_folder starts empty, so no path is set until a folder has been chosen; after that
    // the path is sent again only when it differs.
    if (folder != m_shown_folder) {
        m_shown_folder = folder;
        cloud_providers_account_exporter_set_path(m_account, folder.c_str());
    }
    CloudProvidersAccountStatus status = CLOUD_PROVIDERS_ACCOUNT_STATUS_IDLE;
    switch (status_of(state)) {
    case Status::Syncing:
        status = CLOUD_PROVIDERS_ACCOUNT_STATUS_SYNCING;
        break;
    case Status::Error:
        status = CLOUD_PROVIDERS_ACCOUNT_STATUS_ERROR;
        break;
    case Status::Idle:
        break;
    }
    cloud_providers_account_exporter_set_status(m_account, status);
    cloud_providers_account_exporter_set_status_details(m_account, details_of(state).c_str());
    const TrayLook look = tray_look(state, static_cast<std::int64_t>(std::time(nullptr)));
    GIcon* icon = g_themed_icon_new(look.icon_name.c_str());
    cloud_providers_account_exporter_set_icon(m_account, icon);
    // Drops the reference that g_themed_icon_new returned to this method.
    g_object_unref(icon);
    build_menu(state);
}

void SidebarAccount::build_menu(const SyncState& state)
{
    const TrayLook look = tray_look(state, static_cast<std::int64_t>(std::time(nullptr)));
    auto line = Gio::Menu::create();
    // No action: the line is shown, greyed, and does nothing.
    g_menu_append(line->gobj(), look.summary.c_str(), nullptr);
    auto actions = Gio::Menu::create();
    actions->append(look.pause_label, std::string(kPrefix) + Intents::sync);
    actions->append(_("Open Nimbrel"), std::string(kPrefix) + Intents::show);
    // The exported menu is this same object throughout, so it is emptied and refilled, not
    // replaced. Without the emptying, each state change would add two more sections.
    m_menu->remove_all();
    m_menu->append_section(line);
    m_menu->append_section(actions);
}

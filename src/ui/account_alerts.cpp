/*
 * Keeps a pair of window owners for each account added, one for its sign-in and one for its sync
 * questions, keyed by account name with the empty name as a valid key. add() also gives the model
 * a label callback that refers back to this object, which remove() and the destructor take away
 * again. answer() routes a requested surface to the right account's windows.
 */
#include "ui/account_alerts.h"

#include "core/account_entry.h"
#include "core/accounts.h"
#include "ui/sign_in_windows.h"
#include "ui/sync_alerts.h"

AccountAlerts::AccountAlerts(Accounts& accounts, FrontWindow& front, std::function<Gtk::Window*()> main_window,
                             std::function<bool()> tray_shown, std::function<bool(const std::string&)> being_added)
    : m_accounts(accounts),
      m_front(front),
      m_main_window(std::move(main_window)),
      m_tray_shown(std::move(tray_shown)),
      m_being_added(std::move(being_added))
{
}

AccountAlerts::~AccountAlerts()
{
    // The label callbacks capture this object, so the models must not keep them once it is gone.
    for (const auto& model : m_accounts.models())
        model->sign_in().set_account_label({});
}

void AccountAlerts::add(SyncModel& model)
{
    const std::string name = model.account_name();
    // Asked each time a window shows: an account added or removed since
    // changes whether it needs naming.
    auto label = [this, &model] {
        // With one account the label is empty; with two or more it is the account's display name.
        return m_accounts.models().size() > 1 ? account_display_name(model.account()) : std::string();
    };
    const auto ending = name.empty() ? SignInWindows::Ending::EndsProgram : SignInWindows::Ending::LeavesSignedOut;
    // Stays an empty function for the unnamed account.
    std::function<bool()> being_added;
    if (!name.empty())
        being_added = [this, name] { return m_being_added && m_being_added(name); };
    // Creates the entry if the name is new; for a name already present, the assignments below
    // replace its windows.
    Windows& windows = m_windows[name];
    windows.sign_in = std::make_unique<SignInWindows>(model, m_front, ending, label, being_added);
    windows.sync = std::make_unique<SyncAlerts>(model, m_front, m_main_window, m_tray_shown, label);
    // The sign-in page is the sign-in program's window: it is told the name.
    model.sign_in().set_account_label(label);
}

void AccountAlerts::remove(const std::string& name)
{
    m_windows.erase(name);
    if (SyncModel* model = m_accounts.find(name))
        model->sign_in().set_account_label({});
}

SignInWindows* AccountAlerts::sign_in_windows(const std::string& name) const
{
    const auto found = m_windows.find(name);
    return found == m_windows.end() ? nullptr : found->second.sign_in.get();
}

SyncAlerts* AccountAlerts::sync_alerts(const std::string& name) const
{
    const auto found = m_windows.find(name);
    return found == m_windows.end() ? nullptr : found->second.sync.get();
}

// True means the surface is one handled here, even if the account has no windows and nothing is
// shown; false leaves it to the caller.
bool AccountAlerts::answer(const std::string& name, Intents::Surface surface)
{
    SyncAlerts* alerts = sync_alerts(name);
    switch (surface) {
    case Intents::Surface::BigDelete:
    case Intents::Surface::DeletionConfirmation:
        if (alerts)
            alerts->show_big_delete_window(surface == Intents::Surface::DeletionConfirmation);
        return true;
    case Intents::Surface::ResyncQuestion:
        if (alerts)
            alerts->show_resync_question();
        return true;
    default:
        return false;
    }
}

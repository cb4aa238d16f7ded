#pragma once

#include <sigc++/signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/account_entry.h"
#include "core/sync_model.h"

// The accounts the settings list, each with its own SyncModel (its client,
// its settings, its run, its sign-in, its exclusions and its activity): a
// model is made with its account and goes with it, and nothing of one
// account reaches another's. The first account is always there, and keeps
// today's model: the client's default directory and the first settings.
class Accounts {
public:
    // Every account the settings list; the client executable as SyncModel
    // takes it ("" for the one found).
    explicit Accounts(std::string client_executable = {});
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    SyncModel& first() { return *m_models.front(); }
    // In the settings' order, the first first.
    const std::vector<std::unique_ptr<SyncModel>>& models() const { return m_models; }
    // nullptr when no account has that name ("" is the first).
    SyncModel* find(const std::string& name);

    // Adds the account to the settings and makes its model (nothing runs
    // yet), or answers why it cannot be (account_name_problem(),
    // account_refusal()).
    std::optional<std::string> add(const AccountEntry& account);

    // Removes an account as SyncModel::remove_account does (its clients
    // first, then its token and, with `delete_sync_dir`, its folder); a
    // further account is forgotten by the settings too, and its model goes
    // once `done` has run. No other account's files or clients are touched.
    void remove(const std::string& name, bool delete_sync_dir, SyncModel::RemovalDone done);

    // Forgets a further account whose addition was not finished: its
    // clients stop, its directory and whatever is in it stay (it may be one
    // the user set up by hand).
    void drop(const std::string& name);

    // Ends every account's own clients as the program ends, then runs `done`.
    void shut_down(std::function<void()> done);
    // The same, waited for here, when the program cannot return to its
    // main loop (SyncSupervisor::end_now).
    void end_now();

    // A model was made (after add) / is about to go (after its removal).
    sigc::signal<void(SyncModel&)>& signal_added() { return m_added; }
    sigc::signal<void(SyncModel&)>& signal_removing() { return m_removing; }

private:
    void forget(const std::string& name);

    std::string m_client_executable;
    std::vector<std::unique_ptr<SyncModel>> m_models;
    sigc::signal<void(SyncModel&)> m_added;
    sigc::signal<void(SyncModel&)> m_removing;
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);
};

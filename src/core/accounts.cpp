/*
 * Owns one SyncModel per account and keeps that list in step with the accounts stored in the first
 * model's settings. Adding writes the settings before making the model; removing waits for the
 * model to finish, then updates the settings, and destroys the model from an idle callback.
 * Callbacks that come back later hold a weak pointer to m_lifetime and do nothing once this object
 * has gone.
 */
#include "core/accounts.h"

#include <glibmm/main.h>

#include <algorithm>

Accounts::Accounts(std::string client_executable) : m_client_executable(std::move(client_executable))
{
    // The first model has to exist before the loop, since its settings hold the list of the
    // others.
    m_models.push_back(std::make_unique<SyncModel>(AccountEntry{}, m_client_executable));
    for (const auto& account : m_models.front()->settings().accounts())
        if (!account.is_first())
            m_models.push_back(std::make_unique<SyncModel>(account, m_client_executable));
}

SyncModel* Accounts::find(const std::string& name)
{
    for (const auto& model : m_models)
        if (model->account_name() == name)
            return model.get();
    return nullptr;
}

std::optional<std::string> Accounts::add(const AccountEntry& account)
{
    if (auto refusal = first().settings().add_account(account))
        return refusal;
    // Models are held by pointer, so growing the vector does not move them and references handed
    // out earlier stay valid.
    m_models.push_back(std::make_unique<SyncModel>(account, m_client_executable));
    m_added.emit(*m_models.back());
    return std::nullopt;
}

void Accounts::remove(const std::string& name, bool delete_sync_dir, SyncModel::RemovalDone done)
{
    SyncModel* model = find(name);
    if (!model) {
        // For an unknown name `done` runs at once, before remove returns.
        if (done)
            done(std::nullopt);
        return;
    }
    std::weak_ptr<bool> alive = m_lifetime;
    model->remove_account(delete_sync_dir, [this, alive, name, done](const auto& notice) {
        if (alive.expired())
            return;
        if (!name.empty())
            first().settings().remove_account(name);
        if (done)
            done(notice);
        // Not from within the model's own callback: it is still on the stack.
        Glib::signal_idle().connect_once([this, alive, name] {
            if (!alive.expired())
                forget(name);
        });
    });
}

void Accounts::drop(const std::string& name)
{
    SyncModel* model = find(name);
    if (!model || name.empty())
        return;
    std::weak_ptr<bool> alive = m_lifetime;
    model->shut_down([this, alive, name] {
        if (alive.expired())
            return;
        first().settings().remove_account(name);
        // The callback belongs to the model that forget destroys, so the erasing waits until it
        // has returned.
        Glib::signal_idle().connect_once([this, alive, name] {
            if (!alive.expired())
                forget(name);
        });
    });
}

void Accounts::forget(const std::string& name)
{
    if (name.empty())
        return;  // the first account stays, signed out
    const auto found = std::find_if(m_models.begin(), m_models.end(),
                                    [&name](const auto& model) { return model->account_name() == name; });
    if (found == m_models.end())
        return;
    // Listeners are told while the model still exists, so they can let go of it. They must not
    // change m_models here, as `found` has to stay valid for the erase.
    m_removing.emit(**found);
    m_models.erase(found);
}

void Accounts::shut_down(std::function<void()> done)
{
    // The count is complete before the first call, so a model that answers at once cannot bring it
    // to 0 early.
    auto left = std::make_shared<std::size_t>(m_models.size());
    for (const auto& model : m_models)
        model->shut_down([left, done] {
            if (--*left == 0 && done)
                done();
        });
}

void Accounts::end_now()
{
    for (const auto& model : m_models)
        model->supervisor().end_now();
}

#include "core/sync_model.h"

#include <ctime>
#include <cstdio>
#include <iostream>

#include "core/client_files.h"
#include "core/tree_removal.h"

SyncModel::SyncModel()
    : m_supervisor(m_client, m_settings, m_service),
      m_statuses(m_client),
      m_login(m_client),
      m_entry_sync(m_client, m_supervisor),
      m_transfer_notifier([this] { return m_settings.notifications_enabled(); }),
      m_intents(*this)
{
    connect_parts();
}

SyncModel::SyncModel(const std::string& client_executable)
    : m_client(client_executable),
      m_supervisor(m_client, m_settings, m_service),
      m_statuses(m_client),
      m_login(m_client),
      m_entry_sync(m_client, m_supervisor),
      m_transfer_notifier([this] { return m_settings.notifications_enabled(); }),
      m_intents(*this)
{
    connect_parts();
}

void SyncModel::connect_parts()
{
    m_exclusions.signal_changed().connect(
        [this](const std::string&, bool) { on_exclusion_changed(); });
    m_entry_sync.signal_entry_done().connect([this] { m_statuses.refresh(); });
    // The output first: an error's details are the lines up to it.
    m_supervisor.signal_output().connect([this](const std::string& chunk) { m_activity.note_output(chunk); });
    m_supervisor.signal_events().connect([this](std::vector<ActivityEvent> events) { m_activity.add(std::move(events)); });
    m_exclusions.signal_changed().connect([this](const std::string& relative, bool) {
        ActivityEvent event{};
        event.kind = ActivityEvent::Kind::ExclusionChanged;
        event.unix_time = static_cast<std::int64_t>(std::time(nullptr));
        event.path = relative;
        m_activity.add({event});
    });
    m_activity.signal_added.connect(sigc::mem_fun(m_transfer_notifier, &TransferNotifier::take));
}

// The client reads its configuration only when it starts.
void SyncModel::on_exclusion_changed()
{
    if (m_supervisor.running()) {
        std::cout << "Restarting sync process to apply config changes..." << std::endl;
        const std::string folder = m_settings.sync_dir();
        m_supervisor.stop();
        m_supervisor.start(folder);
    }
    m_statuses.refresh();
}

void SyncModel::remove_account(bool delete_sync_dir, std::function<void()> done)
{
    m_intents.set_ending();
    m_entry_sync.stop_for_good();
    m_login.cancel();
    m_supervisor.stop();
    auto remove = [this, delete_sync_dir, done] {
        if (delete_sync_dir) {
            // Read again rather than trusting what a question showed: the
            // setting is the one truth about which folder is synced.
            const std::string sync_dir = m_settings.sync_dir();
            if (!sync_dir.empty()) {
                if (auto error = tree_removal::remove_tree(sync_dir, client_files::home_directory()))
                    std::cerr << "ERROR: Failed to delete sync directory: " << *error << std::endl;
            }
        }
        if (auto token = client_files::token_file())
            std::remove(token->c_str());  // already gone is as good as removed
        m_settings.set_sync_dir("");
        if (done)
            done();
    };
    m_supervisor.when_idle([this, remove] { m_client.clear_stray_clients(remove); });
}

void SyncModel::shut_down(std::function<void()> done)
{
    m_intents.set_ending();
    m_entry_sync.stop_for_good();
    m_login.cancel();
    m_supervisor.stop();
    m_supervisor.when_idle([this, done] {
        // A client run as a service is the service's: it keeps running.
        if (m_service.is_running()) {
            done();
            return;
        }
        m_client.clear_stray_clients(done);
    });
}

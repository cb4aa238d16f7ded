#include "core/sync_model.h"

#include <iostream>

SyncModel::SyncModel()
    : m_supervisor(m_client, m_settings), m_statuses(m_client), m_login(m_client), m_entry_sync(m_client, m_supervisor)
{
    connect_parts();
}

SyncModel::SyncModel(const std::string& client_executable)
    : m_client(client_executable),
      m_supervisor(m_client, m_settings),
      m_statuses(m_client),
      m_login(m_client),
      m_entry_sync(m_client, m_supervisor)
{
    connect_parts();
}

void SyncModel::connect_parts()
{
    m_exclusions.signal_changed().connect(
        [this](const std::string&, bool) { on_exclusion_changed(); });
    m_entry_sync.signal_entry_done().connect([this] { m_statuses.refresh(); });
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

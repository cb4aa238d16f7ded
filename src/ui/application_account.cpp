#include "ui/application.h"

#include "core/client_files.h"
#include "core/tree_removal.h"

#include <cstdio>
#include <iostream>

bool Application::is_daemon_mode() const { return m_daemon_mode; }

void Application::remove_account(bool delete_sync_dir)
{
    // The client must be gone before its folder and token go, or it would
    // upload the deletions or write a fresh token back.
    quit_sync_process();
    kill_existing_onedrive_processes();

    if (delete_sync_dir) {
        // Read again rather than trusting what the dialog showed: the setting
        // is the one truth about which folder is synced.
        const std::string sync_dir = m_settings.sync_dir();
        if (!sync_dir.empty()) {
            if (auto error = tree_removal::remove_tree(sync_dir, client_files::home_directory()))
                std::cerr << "ERROR: Failed to delete sync directory: " << *error << std::endl;
        }
    }

    if (auto token = client_files::token_file())
        std::remove(token->c_str());  // already gone is as good as removed

    m_settings.set_logged_in(false);
    m_settings.set_sync_dir("");
    quit();
}

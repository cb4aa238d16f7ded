#include "ui/application.h"

#include "core/client_files.h"
#include "core/tree_removal.h"

#include <cstdio>
#include <iostream>

void Application::remove_account(bool delete_sync_dir)
{
    // The client must be gone before its folder and token go, or it would
    // upload the deletions or write a fresh token back. The stop is
    // graceful: what follows waits for its end.
    SyncSupervisor& supervisor = m_model.supervisor();
    supervisor.stop();
    for (Gtk::Window* window : get_windows())
        window->hide();
    auto remove = [this, delete_sync_dir] {
        Settings& settings = m_model.settings();
        if (delete_sync_dir) {
            // Read again rather than trusting what the dialog showed: the
            // setting is the one truth about which folder is synced.
            const std::string sync_dir = settings.sync_dir();
            if (!sync_dir.empty()) {
                if (auto error = tree_removal::remove_tree(sync_dir, client_files::home_directory()))
                    std::cerr << "ERROR: Failed to delete sync directory: " << *error << std::endl;
            }
        }
        if (auto token = client_files::token_file())
            std::remove(token->c_str());  // already gone is as good as removed
        settings.set_logged_in(false);
        settings.set_sync_dir("");
        request_quit();
    };
    // Another client syncing this account would upload the folder's deletion
    // and find its token gone: it is stopped first (the removal is of this
    // account; other accounts' clients are never touched).
    supervisor.when_idle([&supervisor, remove] { supervisor.other_clients().stop(remove); });
}

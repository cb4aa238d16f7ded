#include "ui/application.h"

#include "core/client_files.h"
#include "core/tree_removal.h"

#include <glib/gi18n.h>
#include <glibmm/ustring.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>

namespace {

// What the user must hear after a removal that left the sync folder's files
// in place, in part or whole.
struct Notice {
    bool error;
    std::string text;
    std::string detail;
};

std::optional<Notice> delete_sync_folder(const std::string& sync_dir)
{
    struct stat status {};
    if (sync_dir.empty() || (::lstat(sync_dir.c_str(), &status) != 0 && errno == ENOENT))
        return Notice{false, _("No local files were deleted."),
                      sync_dir.empty() ? std::string(_("No sync folder was set."))
                                       // TRANSLATORS: %1 is the path of the sync folder.
                                       : Glib::ustring::compose(_("The sync folder %1 does not exist."), sync_dir)
                                             .raw()};
    auto error = tree_removal::remove_tree(sync_dir, client_files::home_directory());
    if (!error)
        return std::nullopt;
    std::cerr << "ERROR: Failed to delete sync directory: " << *error << std::endl;
    return Notice{true, _("The local OneDrive files could not all be deleted."), *error};
}

}  // namespace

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
        std::optional<Notice> notice;
        if (delete_sync_dir) {
            // Read again rather than trusting what the dialog showed: the
            // setting is the one truth about which folder is synced.
            notice = delete_sync_folder(settings.sync_dir());
        }
        if (auto token = client_files::token_file())
            std::remove(token->c_str());  // already gone is as good as removed
        settings.set_logged_in(false);
        settings.set_sync_dir("");
        if (!notice) {
            request_quit();
            return;
        }
        // The account is gone either way; the user learns what stayed on the
        // disk before the program ends.
        m_error_dialog = std::make_unique<Gtk::MessageDialog>(
            notice->text, false, notice->error ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK, true);
        m_error_dialog->set_title(_("Remove Account"));
        m_error_dialog->set_secondary_text(notice->detail, false);
        m_error_dialog->signal_response().connect([this](int) { request_quit(); });
        show_in_front(*m_error_dialog);
    };
    // Another client syncing this account would upload the folder's deletion
    // and find its token gone: it is stopped first (the removal is of this
    // account; other accounts' clients are never touched).
    supervisor.when_idle([&supervisor, remove] { supervisor.other_clients().stop(remove); });
}

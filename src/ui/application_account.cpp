#include "ui/application.h"

#include <glib/gi18n.h>

// The deletion is the model's; the windows go at once, so nothing is asked
// of a model that is winding down. What stayed on the disk is told before
// the program ends: the account is gone either way.
void Application::remove_account(bool delete_sync_dir)
{
    for (Gtk::Window* window : get_windows())
        window->hide();
    // With other accounts the program goes on for them: only the first
    // account's client and files go, and it stays signed out.
    const bool others = accounts().models().size() > 1;
    model().remove_account(delete_sync_dir, [this, others](const std::optional<SyncModel::RemovalNotice>& notice) {
        if (others)
            switch_to_account(accounts().models()[1]->account_name());
        if (!notice) {
            if (!others)
                request_quit();
            return;
        }
        m_error_dialog = std::make_unique<Gtk::MessageDialog>(
            notice->text, false, notice->error ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK, true);
        m_error_dialog->set_title(_("Remove Account"));
        m_error_dialog->set_secondary_text(notice->detail, false);
        m_error_dialog->signal_response().connect([this, others](int) {
            if (others)
                m_error_dialog->hide();
            else
                request_quit();
        });
        show_in_front(*m_error_dialog);
    });
}

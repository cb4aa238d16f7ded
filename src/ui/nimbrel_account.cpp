#include "ui/nimbrel.h"

#include "core/sync_model.h"

#include <glib/gi18n.h>
#include <glibmm/main.h>
#include <glibmm/ustring.h>

// Both questions are Yes/No; closing a dialog counts as No.
void Nimbrel::ask(const Glib::ustring& message, const Glib::ustring& detail, std::function<void(bool)> then)
{
    m_question = std::make_unique<Gtk::MessageDialog>(*this, message, false, Gtk::MESSAGE_QUESTION,
                                                      Gtk::BUTTONS_YES_NO, true);
    if (!detail.empty())
        m_question->set_secondary_text(detail);
    m_question->signal_response().connect([this, then](int response) {
        m_question->hide();
        // The dialog is freed from an idle, never inside its own signal; the
        // next question, if any, takes its place before that.
        auto done = std::make_shared<std::unique_ptr<Gtk::MessageDialog>>(std::move(m_question));
        Glib::signal_idle().connect_once([done] { done->reset(); });
        then(response == Gtk::RESPONSE_YES);
    });
    m_question->show();
}

void Nimbrel::on_remove_account()
{
    if (m_question)
        return;
    ask(_("Are you sure you want to remove your account?"),
        _("This will log you out and remove your OneDrive credentials."),
        [this](bool yes) {
            if (!yes)
                return;
            const std::string sync_dir = m_model.settings().sync_dir();
            ask(_("Do you also want to delete the local OneDrive files?"),
                sync_dir.empty() ? Glib::ustring()
                                 // TRANSLATORS: %1 is the path of the sync folder.
                                 : Glib::ustring::compose(_("This will permanently delete: %1"), sync_dir),
                [this](bool delete_files) { m_remove_account.emit(delete_files); });
        });
}

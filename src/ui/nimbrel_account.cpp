#include "ui/nimbrel.h"

#include "ui/application.h"

#include <gtkmm/messagedialog.h>

#include <exception>
#include <iostream>

namespace {

// Both questions are Yes/No; closing a dialog counts as No.
bool ask_yes_no(Gtk::Window& parent, const Glib::ustring& message, const Glib::ustring& detail)
{
    Gtk::MessageDialog dialog(parent, message, false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_YES_NO, true);
    if (!detail.empty())
        dialog.set_secondary_text(detail);
    const bool yes = dialog.run() == Gtk::RESPONSE_YES;
    dialog.hide();
    return yes;
}

}  // namespace

void Nimbrel::on_remove_account()
{
    try {
        if (!ask_yes_no(*this, "Are you sure you want to remove your account?",
                        "This will log you out and remove your OneDrive credentials."))
            return;
        const std::string sync_dir = m_app ? m_app->get_sync_dir() : std::string();
        const bool delete_files =
            ask_yes_no(*this, "Do you also want to delete the local OneDrive files?",
                       sync_dir.empty() ? std::string() : "This will permanently delete: " + sync_dir);
        if (m_app)
            m_app->remove_account(delete_files);
    } catch (const Glib::Exception& error) {
        std::cerr << "ERROR: Failed to remove account: " << error.what() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "ERROR: Failed to remove account: " << error.what() << std::endl;
    }
}

#include "ui/add_account_window.h"

#include <glib/gi18n.h>

#include "core/sync_folder.h"

AddAccountWindow::AddAccountWindow()
    : m_sign_in(_("_Sign in to the account"), true),
      m_by_hand(_("_Use a client configuration folder set up by hand:"), true),
      m_config_dir(_("Choose the Client's Configuration Folder"), Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER)
{
    set_title(_("Add Account"));
    set_default_size(460, -1);
    set_border_width(10);
    add_button(_("_Cancel"), Gtk::RESPONSE_CANCEL);
    add_button(_("_Continue"), Gtk::RESPONSE_OK);
    set_default_response(Gtk::RESPONSE_OK);

    // Each step's field has its text as its label: Alt and the underlined
    // letter reach it, and a screen reader reads the text as its name.
    m_intro.set_text_with_mnemonic(_("A _name for the account, such as \u201cwork\u201d (letters, digits and hyphens):"));
    m_intro.set_mnemonic_widget(m_name);
    m_intro.set_xalign(0);
    m_intro.set_line_wrap(true);
    m_name.set_activates_default(true);
    m_by_hand.join_group(m_sign_in);
    m_config_dir.set_sensitive(false);
    m_by_hand.signal_toggled().connect([this] { m_config_dir.set_sensitive(m_by_hand.get_active()); });
    // The choice's text names the folder button it unlocks.
    AtkObject* choice = gtk_widget_get_accessible(GTK_WIDGET(m_by_hand.gobj()));
    AtkObject* chooser = gtk_widget_get_accessible(GTK_WIDGET(m_config_dir.gobj()));
    atk_object_add_relationship(chooser, ATK_RELATION_LABELLED_BY, choice);
    atk_object_add_relationship(choice, ATK_RELATION_LABEL_FOR, chooser);
    m_folder.set_activates_default(true);
    m_refusal.set_xalign(0);
    m_refusal.set_line_wrap(true);
    m_refusal.set_selectable(true);

    m_page.pack_start(m_intro, Gtk::PACK_SHRINK);
    m_page.pack_start(m_name, Gtk::PACK_SHRINK);
    m_page.pack_start(m_sign_in, Gtk::PACK_SHRINK);
    m_page.pack_start(m_by_hand, Gtk::PACK_SHRINK);
    m_page.pack_start(m_config_dir, Gtk::PACK_SHRINK);
    m_page.pack_start(m_folder, Gtk::PACK_SHRINK);
    m_page.pack_start(m_refusal, Gtk::PACK_SHRINK);
    get_content_area()->pack_start(m_page, Gtk::PACK_EXPAND_WIDGET);
    show_all_children();
    m_folder.hide();
    m_refusal.hide();
    signal_response().connect(sigc::mem_fun(*this, &AddAccountWindow::on_answer));
}

void AddAccountWindow::ask_folder(const std::string& folder)
{
    m_asking_folder = true;
    m_intro.set_text_with_mnemonic(_("The account is signed in. Its files are synced to this _folder:"));
    m_intro.set_mnemonic_widget(m_folder);
    for (Gtk::Widget* widget : {static_cast<Gtk::Widget*>(&m_name), static_cast<Gtk::Widget*>(&m_sign_in),
                                static_cast<Gtk::Widget*>(&m_by_hand), static_cast<Gtk::Widget*>(&m_config_dir)})
        widget->hide();
    m_refusal.hide();
    m_folder.set_text(folder);
    m_folder.show();
    m_folder.grab_focus();
    set_response_sensitive(Gtk::RESPONSE_OK, true);
    present();
}

void AddAccountWindow::refuse(const std::string& reason)
{
    m_refusal.set_text(reason);
    m_refusal.show();
    set_response_sensitive(Gtk::RESPONSE_OK, true);
    present();
}

void AddAccountWindow::on_answer(int response)
{
    if (response != Gtk::RESPONSE_OK) {
        hide();
        return;
    }
    if (m_asking_folder) {
        m_folder_chosen.emit(m_folder.get_text());
        return;
    }
    const std::string config_dir = m_by_hand.get_active() ? m_config_dir.get_filename() : std::string();
    if (m_by_hand.get_active() && config_dir.empty()) {
        refuse(_("Choose the configuration folder the client uses for this account."));
        return;
    }
    m_account_chosen.emit(m_name.get_text(), config_dir);
}

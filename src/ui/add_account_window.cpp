/*
 * Leads the user through adding an account, one question at a time, on a single page whose widgets
 * are shown or hidden by step. The answers leave as signals, and the dialog does not move on by
 * itself: whoever receives them calls an ask_ method for the next question, wait_for_libraries()
 * while a lookup runs, or refuse() to keep the step with a reason. m_step records which question
 * is showing and so decides what Continue sends. Cancelling at any step only hides the window.
 */
#include "ui/add_account_window.h"

#include <atkmm/object.h>
#include <glib/gi18n.h>

#include "core/sync_folder.h"

AddAccountWindow::AddAccountWindow()
    : m_sign_in(_("_Sign in to the account"), true),
      m_library(_("Sign in, then sync a SharePoint _library (work or school account)"), true),
      m_by_hand(_("_Use a client configuration folder set up by hand:"), true),
      m_browse(_("C_hoose\u2026"), true)
{
    set_title(_("Add Account"));
    set_default_size(460, -1);
    set_border_width(10);
    add_button(_("_Cancel"), Gtk::RESPONSE_CANCEL);
    add_button(_("_Continue"), Gtk::RESPONSE_OK);
    // Together with set_activates_default() on the entries, this makes Enter in a field answer the
    // step as Continue does.
    set_default_response(Gtk::RESPONSE_OK);

    m_intro.set_xalign(0);
    m_intro.set_line_wrap(true);
    m_name.set_activates_default(true);
    // Joining a group clears the joining button, so m_sign_in stays the active choice at the
    // start.
    m_library.join_group(m_sign_in);
    m_by_hand.join_group(m_sign_in);
    m_config_dir.set_activates_default(true);
    m_config_dir.set_hexpand(true);
    m_config_dir.get_accessible()->set_name(_("Configuration folder"));
    // The choice's text labels the folder it unlocks.
    AtkObject* choice = gtk_widget_get_accessible(GTK_WIDGET(m_by_hand.gobj()));
    AtkObject* folder = gtk_widget_get_accessible(GTK_WIDGET(m_config_dir.gobj()));
    // An ATK relationship holds in one direction only, so each side is told of the other.
    atk_object_add_relationship(folder, ATK_RELATION_LABELLED_BY, choice);
    atk_object_add_relationship(choice, ATK_RELATION_LABEL_FOR, folder);
    // Matches the starting choice, since toggled comes only with a later change; it then fires
    // both when the choice is gained and when it is lost.
    m_config_row.set_sensitive(false);
    m_by_hand.signal_toggled().connect([this] { m_config_row.set_sensitive(m_by_hand.get_active()); });
    m_browse.signal_clicked().connect(sigc::mem_fun(*this, &AddAccountWindow::choose_config_dir));
    m_config_row.pack_start(m_config_dir, Gtk::PACK_EXPAND_WIDGET);
    m_config_row.pack_start(m_browse, Gtk::PACK_SHRINK);
    for (Gtk::Widget* widget : {static_cast<Gtk::Widget*>(&m_name), static_cast<Gtk::Widget*>(&m_sign_in),
                                static_cast<Gtk::Widget*>(&m_library), static_cast<Gtk::Widget*>(&m_by_hand),
                                static_cast<Gtk::Widget*>(&m_config_row)})
        m_name_step.pack_start(*widget, Gtk::PACK_SHRINK);

    m_site.set_activates_default(true);
    m_site.get_accessible()->set_name(_("SharePoint site"));
    m_waiting_text.set_text(_("Looking for the site\u2019s libraries\u2026"));
    m_waiting.pack_start(m_spinner, Gtk::PACK_SHRINK);
    m_waiting.pack_start(m_waiting_text, Gtk::PACK_SHRINK);
    m_folder.set_activates_default(true);
    m_refusal.set_xalign(0);
    m_refusal.set_line_wrap(true);
    m_refusal.set_selectable(true);

    for (Gtk::Widget* widget : {static_cast<Gtk::Widget*>(&m_intro), static_cast<Gtk::Widget*>(&m_name_step),
                                static_cast<Gtk::Widget*>(&m_site), static_cast<Gtk::Widget*>(&m_libraries),
                                static_cast<Gtk::Widget*>(&m_waiting), static_cast<Gtk::Widget*>(&m_folder),
                                static_cast<Gtk::Widget*>(&m_refusal)})
        m_page.pack_start(*widget, Gtk::PACK_SHRINK);
    get_content_area()->pack_start(m_page, Gtk::PACK_EXPAND_WIDGET);
    // Must come before show_step(), which hides what the first step does not use; the other way
    // round, every step's fields would show at once.
    show_all_children();
    show_step(Step::Name, _("A _name for the account, such as \u201cwork\u201d (letters, digits and hyphens):"));
    signal_response().connect(sigc::mem_fun(*this, &AddAccountWindow::on_answer));
}

void AddAccountWindow::show_step(Step step, const Glib::ustring& intro)
{
    m_step = step;
    // Each step's field has the question as its label: Alt and the
    // underlined letter reach it, and a screen reader reads the question
    // with the field. The libraries are a group of choices, each with its
    // own label; their question holds the site's name, read as it is.
    Gtk::Widget* field = step == Step::Name ? static_cast<Gtk::Widget*>(&m_name)
                         : step == Step::Site ? static_cast<Gtk::Widget*>(&m_site)
                         : step == Step::Folder ? static_cast<Gtk::Widget*>(&m_folder)
                                                : nullptr;
    if (field)
        m_intro.set_text_with_mnemonic(intro);
    else
        m_intro.set_text(intro);
    // The C call is used because it takes a null widget: at the library step that clears the link
    // to the field of the step before.
    gtk_label_set_mnemonic_widget(m_intro.gobj(), field ? field->gobj() : nullptr);
    m_name_step.set_visible(step == Step::Name);
    m_site.set_visible(step == Step::Site);
    m_libraries.set_visible(step == Step::Library);
    m_folder.set_visible(step == Step::Folder);
    m_refusal.hide();
    // Ends a wait begun by wait_for_libraries(), so the new step starts with Continue enabled.
    set_waiting(false);
}

void AddAccountWindow::set_waiting(bool waiting)
{
    m_waiting.set_visible(waiting);
    if (waiting)
        m_spinner.start();
    else
        m_spinner.stop();
    // One lookup at a time: neither the site nor Continue can be used until the next step or a
    // refusal, while Cancel still can.
    m_site.set_sensitive(!waiting);
    set_response_sensitive(Gtk::RESPONSE_OK, !waiting);
}

void AddAccountWindow::ask_site()
{
    show_step(Step::Site, _("The account is signed in. The name of the SharePoint _site whose library it syncs, "
                            "exactly as SharePoint shows it:"));
    // Has to follow show_step(), which makes the field sensitive again after a wait; an
    // insensitive widget takes no focus.
    m_site.grab_focus();
    present();
}

void AddAccountWindow::wait_for_libraries()
{
    m_refusal.hide();
    set_waiting(true);
}

void AddAccountWindow::ask_library(const std::string& site,
                                   const std::vector<sharepoint_libraries::Library>& libraries)
{
    for (Gtk::Widget* row : m_libraries.get_children())
        m_libraries.remove(*row);
    // Removing the managed rows above destroyed these buttons, so the pointers to them must go
    // too.
    m_library_buttons.clear();
    // Starts empty and is updated by each button made with it: the first is active, the later ones
    // join it, and one is chosen at all times.
    Gtk::RadioButton::Group group;
    for (const auto& library : libraries) {
        auto* button = Gtk::make_managed<Gtk::RadioButton>(group, library.name);
        const std::string url = sharepoint_libraries::readable_url(library);
        // The address label below is a separate widget, so the button carries the address itself
        // for a screen reader.
        button->get_accessible()->set_description(url);
        auto* address = Gtk::make_managed<Gtk::Label>(url);
        address->set_xalign(0);
        address->set_margin_start(26);
        address->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
        address->get_style_context()->add_class("dim-label");
        m_libraries.pack_start(*button, Gtk::PACK_SHRINK);
        m_libraries.pack_start(*address, Gtk::PACK_SHRINK);
        // Kept in the order of `libraries`, as the position is the answer: choosing the third row
        // emits 2.
        m_library_buttons.push_back(button);
    }
    m_libraries.show_all_children();
    show_step(Step::Library,
              Glib::ustring::compose(_("The document libraries of the site \u201c%1\u201d. The account syncs the "
                                       "one chosen:"),
                                     site));
    if (!m_library_buttons.empty())
        m_library_buttons.front()->grab_focus();
    present();
}

void AddAccountWindow::ask_folder(const std::string& folder)
{
    show_step(Step::Folder, _("The account is signed in. Its files are synced to this _folder:"));
    m_folder.set_text(folder);
    m_folder.grab_focus();
    present();
}

// The step and what was typed stay, so the answer can be corrected and sent again.
void AddAccountWindow::refuse(const std::string& reason)
{
    set_waiting(false);
    m_refusal.set_text(reason);
    m_refusal.show();
    present();
}

void AddAccountWindow::choose_config_dir()
{
    // Held in a member because show() returns at once and the native chooser lives only as long as
    // a reference to it.
    m_chooser = Gtk::FileChooserNative::create(_("Choose the Client's Configuration Folder"), *this,
                                               Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER, _("_Choose"), _("_Cancel"));
    m_chooser->set_show_hidden(true);
    m_chooser->signal_response().connect([this](int response) {
        if (response == Gtk::RESPONSE_ACCEPT)
            m_config_dir.set_text(m_chooser->get_filename());
        // Comes last, as the file name is read through this reference.
        m_chooser.reset();
    });
    m_chooser->show();
}

void AddAccountWindow::on_answer(int response)
{
    // Closing the window arrives here as a response too, and counts as Cancel.
    if (response != Gtk::RESPONSE_OK) {
        hide();
        return;
    }
    switch (m_step) {
    case Step::Name:
        answer_name();
        break;
    case Step::Site:
        m_site_chosen.emit(m_site.get_text());
        break;
    case Step::Library:
        for (std::size_t i = 0; i < m_library_buttons.size(); ++i)
            if (m_library_buttons[i]->get_active())
                m_library_chosen.emit(i);
        break;
    case Step::Folder:
        m_folder_chosen.emit(m_folder.get_text());
        break;
    }
}

void AddAccountWindow::answer_name()
{
    // Both sign-in choices send an empty folder, whatever the insensitive field still holds; the
    // Source tells them apart.
    if (!m_by_hand.get_active()) {
        m_account_chosen.emit(m_name.get_text(), std::string(),
                              m_library.get_active() ? Source::Library : Source::SignIn);
        return;
    }
    const std::string config_dir = sync_folder::expanded(m_config_dir.get_text());
    // Empty is tested first, since front() needs a character. A path that still lacks its leading
    // slash after expansion is refused, and nothing is emitted.
    if (config_dir.empty() || config_dir.front() != '/') {
        refuse(_("Give the whole path of the configuration folder the client uses for this account."));
        return;
    }
    m_account_chosen.emit(m_name.get_text(), config_dir, Source::ByHand);
}

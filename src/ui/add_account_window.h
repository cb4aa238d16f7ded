#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/spinner.h>
#include <sigc++/signal.h>

#include <string>
#include <vector>

#include "core/sharepoint_libraries.h"

// The questions of a new account, one step at a time: first its name and
// how it gets its sign-in (a new one; a new one, then one of a SharePoint
// site's libraries; or a configuration folder the user set up by hand,
// whose drive_id, for a SharePoint library or a business account, is kept
// as it is); for a library, after the sign-in, the site's name and then the
// library; last, its sync folder. The window only asks: whether an answer
// can be taken is the application's to say (refuse() shows why not and
// keeps the window open at its step).
class AddAccountWindow : public Gtk::Dialog {
public:
    enum class Source { SignIn, Library, ByHand };

    AddAccountWindow();

    // The name, the configuration folder typed ("" unless by hand, tilde
    // expanded) and how the account signs in.
    sigc::signal<void(const std::string&, const std::string&, Source)>& signal_account_chosen()
    {
        return m_account_chosen;
    }
    // The SharePoint site's name, as typed.
    sigc::signal<void(const std::string&)>& signal_site_chosen() { return m_site_chosen; }
    // The library chosen, by its place in the list ask_library() was given.
    sigc::signal<void(std::size_t)>& signal_library_chosen() { return m_library_chosen; }
    // The sync folder chosen, as typed.
    sigc::signal<void(const std::string&)>& signal_folder_chosen() { return m_folder_chosen; }

    // The site's name, asked once the account is signed in.
    void ask_site();
    // The site's libraries are being looked for: nothing can be answered.
    void wait_for_libraries();
    // One of the libraries of the site named `site` (not empty), the first
    // proposed. The client lists only a site of exactly that name, so the
    // libraries are told apart by their names and, where two sites share
    // the name, by their addresses.
    void ask_library(const std::string& site, const std::vector<sharepoint_libraries::Library>& libraries);
    // The last step, with `folder` proposed.
    void ask_folder(const std::string& folder);
    void refuse(const std::string& reason);

private:
    enum class Step { Name, Site, Library, Folder };

    // Connected to signal_response: a method named on_response would also
    // override Gtk::Dialog's default handler of the same signal, and every
    // answer would be taken twice (the name step's Continue would answer
    // the next step as well).
    void on_answer(int response);
    void answer_name();
    void show_step(Step step, const Glib::ustring& intro);
    void set_waiting(bool waiting);
    void choose_config_dir();

    Step m_step = Step::Name;
    Gtk::Box m_page{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Label m_intro;
    // The name step.
    Gtk::Box m_name_step{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Entry m_name;
    Gtk::RadioButton m_sign_in;
    Gtk::RadioButton m_library;
    Gtk::RadioButton m_by_hand;
    Gtk::Box m_config_row{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Entry m_config_dir;
    Gtk::Button m_browse;
    Glib::RefPtr<Gtk::FileChooserNative> m_chooser;
    // The site and library steps.
    Gtk::Entry m_site;
    Gtk::Box m_libraries{Gtk::ORIENTATION_VERTICAL, 2};
    std::vector<Gtk::RadioButton*> m_library_buttons;
    Gtk::Box m_waiting{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Spinner m_spinner;
    Gtk::Label m_waiting_text;
    // The folder step.
    Gtk::Entry m_folder;
    Gtk::Label m_refusal;
    sigc::signal<void(const std::string&, const std::string&, Source)> m_account_chosen;
    sigc::signal<void(const std::string&)> m_site_chosen;
    sigc::signal<void(std::size_t)> m_library_chosen;
    sigc::signal<void(const std::string&)> m_folder_chosen;
};

#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/entry.h>
#include <gtkmm/filechooserbutton.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>
#include <sigc++/signal.h>

#include <string>

// The questions of a new account, one step at a time: first its name and
// whether it signs in anew or uses a configuration folder the user set up
// by hand (its drive_id, for a SharePoint library or a business account,
// is kept as it is); then, after the sign-in, its sync folder. The window
// only asks: whether an answer can be taken is the application's to say
// (refuse() shows why not and keeps the window open).
class AddAccountWindow : public Gtk::Dialog {
public:
    AddAccountWindow();

    // The name and the configuration folder chosen ("" for a new sign-in).
    sigc::signal<void(const std::string&, const std::string&)>& signal_account_chosen() { return m_account_chosen; }
    // The sync folder chosen, as typed.
    sigc::signal<void(const std::string&)>& signal_folder_chosen() { return m_folder_chosen; }

    // The second step, with `folder` proposed.
    void ask_folder(const std::string& folder);
    void refuse(const std::string& reason);

private:
    // Connected to signal_response: a method named on_response would also
    // override Gtk::Dialog's default handler of the same signal, and every
    // answer would be taken twice (the name step's Continue would answer
    // the folder step as well).
    void on_answer(int response);

    bool m_asking_folder = false;
    Gtk::Box m_page{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Label m_intro;
    Gtk::Entry m_name;
    Gtk::RadioButton m_sign_in;
    Gtk::RadioButton m_by_hand;
    Gtk::FileChooserButton m_config_dir;
    Gtk::Entry m_folder;
    Gtk::Label m_refusal;
    sigc::signal<void(const std::string&, const std::string&)> m_account_chosen;
    sigc::signal<void(const std::string&)> m_folder_chosen;
};

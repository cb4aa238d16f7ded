#pragma once

#include <glib/gi18n.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/buttonbox.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <string>

// Shown instead of an error when the first sign-in cannot reach Microsoft's
// sign-in service: says so in plain words, keeps the client's output behind
// "Details", and leaves the decisions to its owner. It never quits or retries
// by itself; closing it is the same as its button that leaves ("Quit").
class OfflineSignInWindow : public Gtk::Window {
public:
    // Message ids: the window shows them translated.
    static constexpr const char* explanation =
        N_("Nimbrel cannot reach Microsoft's sign-in service. It will try again when the network is back.");
    static constexpr const char* trying_text = N_("Trying to reach the sign-in service...");

    OfflineSignInWindow();
    ~OfflineSignInWindow() override;

    // The client's output of the failed try, shown under "Details": its last
    // lines only, tokens and authorization codes hidden.
    void set_client_output(const std::string& output);
    // A try is under way: "Try Again" waits until it has ended.
    void set_trying(bool trying);
    // What the button that leaves says ("Quit" unless told).
    void set_quit_label(const Glib::ustring& label) { m_quit_button.set_label(label); }

    sigc::signal<void()>& signal_try_again() { return m_try_again; }
    sigc::signal<void()>& signal_quit() { return m_quit; }

    // What "Details" shows for `output`.
    static std::string details_text(const std::string& output);

protected:
    bool on_delete_event(GdkEventAny* event) override;

private:
    Gtk::Box m_box{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Label m_explanation;
    Gtk::Label m_progress;
    Gtk::Expander m_details{_("Details")};
    Gtk::ScrolledWindow m_scroller;
    Gtk::TextView m_output;
    Gtk::ButtonBox m_buttons{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Button m_quit_button{_("Quit")};
    Gtk::Button m_try_again_button{_("Try Again")};
    sigc::signal<void()> m_try_again;
    sigc::signal<void()> m_quit;
};

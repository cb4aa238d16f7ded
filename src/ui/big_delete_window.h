#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/buttonbox.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>

#include "core/sync_state.h"

class SyncModel;

// Explains why the client stopped before deleting many items online, and
// offers the three ways on as the application's intents: open the sync
// folder (to restore what went missing), keep sync stopped, or allow the
// deletion, which asks a second question naming the number of items before
// the one forced run. It follows the sync state and hides once the refusal
// no longer stands.
class BigDeleteWindow : public Gtk::Window {
public:
    explicit BigDeleteWindow(SyncModel& model);
    ~BigDeleteWindow() override;

    // The account the window is about, in its title and its first line (""
    // while it is the only one).
    void set_account(const std::string& label);

    // The second question, over this window; "Delete Online" lets the model
    // run the deletion once.
    void ask_confirmation();

    // The texts of `state`, for the window and the question: what happened
    // (with the count when the client gave one), the item the client named,
    // and the question.
    static std::string explanation(const SyncState& state);
    static std::string named_item(const SyncState& state);
    static std::string question(const SyncState& state);

private:
    void show_state(const SyncState& state);

    SyncModel& m_model;
    std::string m_account_label;
    Gtk::Box m_box{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Label m_heading;
    Gtk::Label m_explanation;
    Gtk::Label m_item;
    Gtk::Label m_advice;
    Gtk::ButtonBox m_buttons{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Button m_open_button;
    Gtk::Button m_keep_button;
    Gtk::Button m_allow_button;
    std::unique_ptr<Gtk::MessageDialog> m_question;
    sigc::connection m_state_connection;
};

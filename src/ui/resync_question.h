#pragma once

#include <gtkmm/messagedialog.h>

#include <sigc++/connection.h>

#include <string>

class SyncModel;

// Asks the user before the resync the client asked for out of the blue: a
// resync can bring back older versions of files. "Resync Now" is the
// application's intent; "Not Now" leaves sync stopped. It follows the sync
// state and hides once the request no longer stands.
class ResyncQuestion : public Gtk::MessageDialog {
public:
    explicit ResyncQuestion(SyncModel& model);
    ~ResyncQuestion() override;

    // The account the question is about, in its title ("" while it is the
    // only one).
    void set_account(const std::string& label);

private:
    SyncModel& m_model;
    sigc::connection m_state_connection;
};

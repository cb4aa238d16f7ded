/*
 * Puts the resync choice to the user and turns an accepting answer into the model's resync_now
 * intent. It is taken down either by a response or by a supervisor state for which
 * is_resync_question is false. Both ways only hide the dialog, so the object and its state
 * connection live on until the destructor.
 */
#include "ui/resync_question.h"

#include "core/account_entry.h"
#include "core/intents.h"
#include "core/sync_model.h"

#include <glib/gi18n.h>

namespace {

constexpr const char* window_title = N_("Sync stopped");

}  // namespace

ResyncQuestion::ResyncQuestion(SyncModel& model)
    : Gtk::MessageDialog(_("The client needs to rebuild its record of the folder before it can sync again."), false,
                         Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, false),
      m_model(model)
{
    set_title(_(window_title));
    set_secondary_text(_("A resync compares the whole folder with OneDrive again. It can bring back older versions "
                         "of files that were changed or deleted elsewhere."));
    add_button(_("Not Now"), Gtk::RESPONSE_CANCEL);
    add_button(_("Resync Now"), Gtk::RESPONSE_ACCEPT);
    set_default_response(Gtk::RESPONSE_CANCEL);
    // Any response but RESPONSE_ACCEPT, closing the window included, ends here with the dialog
    // hidden and no intent activated.
    signal_response().connect([this](int response) {
        hide();
        if (response == Gtk::RESPONSE_ACCEPT)
            m_model.intents().activate(Intents::resync_now);
    });
    m_state_connection = m_model.supervisor().signal_state_changed().connect([this](const SyncState& state) {
        if (!is_resync_question(state))
            hide();
    });
}

// The lambda captures a bare this, which sigc++ does not track, so without the disconnect a later
// state change would call hide() on a destroyed dialog.
ResyncQuestion::~ResyncQuestion() { m_state_connection.disconnect(); }

void ResyncQuestion::set_account(const std::string& label)
{
    set_title(title_for_account(_(window_title), label));
    // A screen reader names a message dialog by its kind ("Question"); with
    // several accounts it says whose question this is instead.
    if (!label.empty())
        get_accessible()->set_name(get_title());
}

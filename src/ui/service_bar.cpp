/*
 * Keeps an info bar in step with the supervisor's state: each change runs on_state_changed, which
 * sets the wording and the visibility. show_for_state sends the current state down the same path,
 * so the bar can be corrected without waiting for a change. A response only activates the
 * take-over intent; the bar stays up until a later state hides it.
 */
#include "ui/service_bar.h"

#include <glib/gi18n.h>
#include <gtkmm/dialog.h>

#include "core/sync_model.h"
#include "core/sync_state.h"

namespace {

constexpr const char* kTakeOverFromService = N_("Stop the service and let Nimbrel run the client");
constexpr const char* kTakeOverFromOtherClient = N_("Stop the other client and let Nimbrel run it");

// The phases in which a client outside Nimbrel syncs, and the bar offers to
// take over.
bool run_elsewhere(SyncState::Phase phase)
{
    return phase == SyncState::Phase::ServiceManaged || phase == SyncState::Phase::OtherClient;
}

}  // namespace

ServiceBar::ServiceBar(SyncModel& model) : m_model(model)
{
    set_message_type(Gtk::MESSAGE_INFO);
    m_label.set_line_wrap(true);
    m_label.set_xalign(0.0f);
    dynamic_cast<Gtk::Container*>(get_content_area())->add(m_label);
    m_take_over_button = add_button(_(kTakeOverFromService), Gtk::RESPONSE_ACCEPT);
    signal_response().connect([this](int) { m_model.intents().activate(Intents::take_over_service); });
    // mem_fun on a sigc::trackable widget is dropped when the bar is destroyed, so no destructor
    // has to disconnect it.
    m_model.supervisor().signal_state_changed().connect(sigc::mem_fun(*this, &ServiceBar::on_state_changed));
}

void ServiceBar::show_for_state() { on_state_changed(m_model.supervisor().state()); }

void ServiceBar::on_state_changed(const SyncState& state)
{
    const bool elsewhere = run_elsewhere(state.phase);
    if (elsewhere) {
        m_label.set_text(sync_state_summary(state));
        m_take_over_button->set_label(
            _(state.phase == SyncState::Phase::OtherClient ? kTakeOverFromOtherClient : kTakeOverFromService));
    }
    // Going from ServiceManaged to OtherClient, both sides are true: the texts above change and
    // the visibility is left alone.
    if (elsewhere != get_visible())
        set_visible(elsewhere);
}

#include "ui/status_line.h"

#include <glib/gi18n.h>

#include <cstring>

#include "core/sync_model.h"
#include "core/sync_state.h"

namespace {

constexpr const char* kIdleStatus = N_("Sync: Idle");
constexpr const char* kStartingStatus = N_("Sync: Starting...");
constexpr const char* kStoppedStatus = N_("Sync: Stopped");
constexpr const char* kServiceStatus = N_("Sync: Run by the client's own service");
constexpr const char* kOtherClientStatus = N_("Sync: Run by another OneDrive client");

// Offline, or run by the service or another client: the state is what the
// line says, whatever the run's own last words were ("Starting..." would be
// a lie).
bool says_state(const SyncState& state)
{
    return state.phase == SyncState::Phase::Offline || state.phase == SyncState::Phase::ServiceManaged ||
           state.phase == SyncState::Phase::OtherClient;
}

}  // namespace

StatusLine::StatusLine(SyncModel& model) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), m_model(model)
{
    m_label.set_text(_(kIdleStatus));
    m_label.set_halign(Gtk::ALIGN_START);
    m_label.set_margin_start(6);
    m_label.set_margin_top(3);
    m_label.set_margin_bottom(3);
    get_style_context()->add_class("dim-label");
    pack_start(m_label, Gtk::PACK_SHRINK);

    // The line's connections go with it (it is trackable); the model may
    // outlive the window.
    SyncSupervisor& supervisor = m_model.supervisor();
    supervisor.signal_activity().connect(sigc::mem_fun(*this, &StatusLine::on_activity));
    supervisor.signal_state_changed().connect(sigc::mem_fun(*this, &StatusLine::on_state_changed));
    supervisor.signal_running_changed().connect(sigc::mem_fun(*this, &StatusLine::on_running_changed));
    on_state_changed(supervisor.state());
}

// A fast client sends many lines per piece; only the last text of the
// status line ever reaches the screen.
void StatusLine::on_activity(const LiveOutputReader::Outcome& outcome)
{
    if (outcome.status_line)
        show_text(*outcome.status_line);
}

void StatusLine::on_state_changed(const SyncState& state)
{
    // "Starting..." for as long as the network is away would be a lie: the
    // line says what the header says, and the run's own words come back
    // with the network.
    const bool from_state = says_state(state);
    if (from_state || m_from_state)
        show_text(run_text(m_model.supervisor().running()));
    m_from_state = from_state;
}

void StatusLine::on_running_changed(bool running) { m_label.set_text(run_text(running)); }

// A label given its own text again still asks for a new layout of the
// window, and a fast client repeats a text from piece to piece.
void StatusLine::show_text(const std::string& text)
{
    if (std::strcmp(gtk_label_get_text(m_label.gobj()), text.c_str()) != 0)
        m_label.set_text(text);
}

// The line when a run starts or ends. A new try while offline is still
// offline.
Glib::ustring StatusLine::run_text(bool running) const
{
    const SyncState& state = m_model.supervisor().state();
    if (state.phase == SyncState::Phase::Offline)
        return sync_state_summary(state);
    if (state.phase == SyncState::Phase::ServiceManaged)
        return _(kServiceStatus);
    if (state.phase == SyncState::Phase::OtherClient)
        return _(kOtherClientStatus);
    return _(running ? kStartingStatus : kStoppedStatus);
}

#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

#include "core/live_output_reader.h"

class SyncModel;
struct SyncState;

// The line at the foot of the main window: what the client is doing now, in
// its own words ("Sync: Uploading — Docs/x"), or what the sync state says
// when the run's words would be a lie (offline, run elsewhere).
class StatusLine : public Gtk::Box {
public:
    explicit StatusLine(SyncModel& model);

private:
    void on_activity(const LiveOutputReader::Outcome& outcome);
    void on_state_changed(const SyncState& state);
    void on_running_changed(bool running);
    void show_text(const std::string& text);
    Glib::ustring run_text(bool running) const;

    SyncModel& m_model;
    Gtk::Label m_label;
    // The line says the sync state (until the state moves on).
    bool m_from_state = false;
};

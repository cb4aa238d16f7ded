#pragma once

#include <gtkmm/button.h>
#include <gtkmm/infobar.h>
#include <gtkmm/label.h>

class SyncModel;
struct SyncState;

// Shown while the client runs as a service, or another client syncs the
// account, with the offer to take over (the model's intent).
class ServiceBar : public Gtk::InfoBar {
public:
    explicit ServiceBar(SyncModel& model);

    // Shows or hides the bar for the model's state now; the window shows its
    // children first.
    void show_for_state();

private:
    void on_state_changed(const SyncState& state);

    SyncModel& m_model;
    Gtk::Label m_label;
    Gtk::Button* m_take_over_button = nullptr;
};

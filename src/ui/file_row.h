#pragma once

#include "core/entry_state.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/stack.h>

#include <string>

// One top-level entry of the sync folder: icon, name and state, with three
// action buttons that replace the state while the pointer rests on the row.
// The row only announces clicks; the main window acts on them.
class FileRow : public Gtk::ListBoxRow {
public:
    FileRow(const Glib::RefPtr<Gdk::Pixbuf>& icon, const Glib::ustring& name, EntryState state,
            const Glib::ustring& full_path);
    ~FileRow() override;

    // The row shows entry_state_text(state), and the in-progress icon for a
    // transfer or a one-off sync.
    void set_state(EntryState state);
    EntryState state() const;
    // True when set_state(state) would change nothing on screen: the state is
    // shown and so is the icon it calls for.
    bool shows_state(EntryState state) const;
    const std::string& get_full_path() const;
    Glib::ustring get_status_text() const;

    sigc::signal<void, const std::string&> signal_open_location;
    sigc::signal<void, const std::string&> signal_force_sync;
    sigc::signal<void, const std::string&, bool> signal_toggle_sync;

    bool on_enter(GdkEventCrossing* event);
    bool on_leave(GdkEventCrossing* event);
    void schedule_action_update(bool show);
    bool on_hover_timeout();
    void show_actions();
    void hide_actions();

private:
    static void set_up_button(Gtk::Button& button, const char* icon_name, const char* tooltip);
    void on_toggle_clicked();
    void show_toggle_for(bool skipped);

    Gtk::EventBox m_event_box;
    Gtk::Box m_row_box;
    Gtk::Image m_icon;
    Gtk::Label m_name_label;
    Gtk::Label m_status_label;
    Gtk::Stack m_stack;
    Gtk::Box m_actions_box;
    Gtk::Button m_open_button;
    Gtk::Button m_sync_button;
    Gtk::Button m_toggle_button;
    Glib::RefPtr<Gdk::Pixbuf> m_default_icon;
    std::string m_full_path;
    bool m_hovered = false;
    sigc::connection m_hover_timer;
    // What the toggle button and the icon show now, so that set_state
    // rebuilds them only when they change. The in-progress icon replaces the
    // entry's own only through set_state.
    bool m_toggle_offers_enable = false;
    EntryState m_state = EntryState::Unknown;
    bool m_shows_progress_icon = false;
};

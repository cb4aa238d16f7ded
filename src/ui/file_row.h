#pragma once

#include "core/entry_state.h"

#include <gdkmm/pixbuf.h>
#include <atkmm/object.h>
#include <gtkmm/listboxrow.h>

#include <memory>
#include <string>

// One top-level entry of the sync folder: icon, name and state, with three
// action buttons that replace the state while the pointer rests on the row.
// The row only announces clicks; the main window acts on them.
//
// A sync folder may hold tens of thousands of entries and the program runs
// all day, so a row at rest is a single widget that draws its icon, name and
// state itself, laid out as the widgets it stands for would be. Only while
// the pointer rests on it does it hold those widgets, with the buttons, and
// it lets them go once the state has faded back in.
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
    const Glib::ustring& get_name() const;
    Glib::ustring get_status_text() const;
    // The picture the row shows beside its name.
    Glib::RefPtr<Gdk::Pixbuf> shown_icon() const;
    // Whether the row holds its widgets and buttons now (while hovered, and
    // until the state has faded back in).
    bool holds_widgets() const;

    sigc::signal<void, const std::string&> signal_open_location;
    sigc::signal<void, const std::string&> signal_force_sync;
    sigc::signal<void, const std::string&, bool> signal_toggle_sync;

    // The list marks the row under the pointer; these follow that mark.
    bool on_enter(GdkEventCrossing* event);
    bool on_leave(GdkEventCrossing* event);
    void schedule_action_update(bool show);
    bool on_hover_timeout();
    void show_actions();
    void hide_actions();

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void on_style_updated() override;
    // A row at rest has no label widgets: its accessible says its name and
    // its state, so screen readers (and the accessibility tree) read it.
    Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

private:
    struct Widgets;
    struct Size {
        int width = -1;
        int height = 0;
    };

    void on_toggle_clicked();
    void on_flags_changed(Gtk::StateFlags previous);
    void build_widgets();
    void drop_widgets_once_faded();
    void drop_widgets();
    void show_state_in_widgets();
    void draw_contents(const Cairo::RefPtr<Cairo::Context>& cr);
    void describe_to(const Glib::RefPtr<Atk::Object>& accessible) const;
    // Why the client leaves the entry out, for a row shown "Not synced";
    // else empty.
    Glib::ustring why_not_synced() const;
    void show_why_not_synced();
    const Size& name_size() const;
    Gtk::Border edges() const;
    int content_height() const;

    Glib::ustring m_name;
    // Made only when accessibility asks for it; kept to follow the state.
    Glib::RefPtr<Atk::Object> m_accessible;
    Glib::RefPtr<Gdk::Pixbuf> m_default_icon;
    std::string m_full_path;
    std::unique_ptr<Widgets> m_widgets;
    sigc::connection m_hover_timer;
    sigc::connection m_drop_widgets;
    sigc::connection m_fade_watch;
    // The name's natural size in the row's font, measured when first asked.
    mutable Size m_name_size;
    EntryState m_state = EntryState::Unknown;
    bool m_hovered = false;
    // The in-progress icon replaces the entry's own only through set_state.
    bool m_shows_progress_icon = false;
};

#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/cellrendererpixbuf.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/liststore.h>
#include <gtkmm/treemodelcolumn.h>
#include <gtkmm/treeview.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/entry_state.h"
#include "core/exclusions.h"

// The rows of the folder shown, drawn by cell renderers over the folder's
// list store: however long the folder, GTK keeps widgets for none of its
// rows and draws only those in view, so a folder of a hundred thousand
// entries costs little more than their names and states. Each row shows the
// entry's icon, its name and its state; the row under the pointer also shows
// three buttons (show in the file manager, sync now, exclude or include, as
// the rules say the toggle would: grey when no edit would change them), as
// the pointer's quick way to them, beside the row's context menu that
// everyone, keyboard and screen reader included, reaches. The list only
// announces what was asked; the page acts.
class FileList : public Gtk::TreeView {
public:
    struct Columns : Gtk::TreeModelColumnRecord {
        Columns()
        {
            add(icon);
            add(name);
            add(display_name);
            add(state);
            add(is_folder);
        }
        Gtk::TreeModelColumn<Glib::RefPtr<Gdk::Pixbuf>> icon;
        // The name on disk, which the entries' states are kept by.
        Gtk::TreeModelColumn<std::string> name;
        // The name as shown, when it is not the name itself (bytes that are
        // not UTF-8); empty otherwise, so that most rows hold one name.
        Gtk::TreeModelColumn<Glib::ustring> display_name;
        // An EntryState.
        Gtk::TreeModelColumn<int> state;
        Gtk::TreeModelColumn<bool> is_folder;
    };
    static const Columns& columns();
    static Glib::RefPtr<Gtk::ListStore> make_store();
    // What a row shows of its entry.
    static Glib::ustring shown_name(const Gtk::TreeRow& row);
    static EntryState state_of(const Gtk::TreeRow& row);
    // Why the client leaves a "Not synced" entry out; else empty.
    static Glib::ustring why_not_synced(const Gtk::TreeRow& row);

    enum class Button { Show, SyncNow, Toggle };
    // The buttons' tooltips: what the toggle would change, and the others' names.
    static Glib::ustring button_text(Button button, const Exclusions::Toggle& toggle);

    FileList();

    // What the toggle of a row would do: the page asks the rules. Asked
    // again for the row under the pointer, not for every row drawn.
    using ToggleOf = std::function<Exclusions::Toggle(const Gtk::TreeRow&)>;
    void set_toggle_of(ToggleOf toggle_of);
    // The rules changed: the toggle under the pointer is asked again.
    void forget_toggle();

    // The pointer clicked one of a row's buttons.
    sigc::signal<void(const Gtk::TreeRow&, Button)>& signal_button_clicked() { return m_button_clicked; }
    // The user asked for the row's context menu: by a right click (the
    // event) or from the keyboard (null).
    sigc::signal<void(const Gtk::TreeRow&, const GdkEventButton*)>& signal_menu_asked() { return m_menu_asked; }

    // The row under the pointer, whose buttons show; empty when none.
    const Gtk::TreePath& hovered() const { return m_hovered; }
    // Shows the buttons on the row at `path` (the pointer's motion does this).
    void hover(const Gtk::TreePath& path);
    // Where `button` of the row at `path` is drawn, in the list's bin window.
    Gdk::Rectangle button_area(const Gtk::TreePath& path, Button button);
    // Clicks the button of the row at `path` as the pointer would.
    void click_button(const Gtk::TreePath& path, Button button);

private:
    void add_name_column();
    void add_state_column();
    void add_buttons_column();
    void show_icon(Gtk::CellRenderer* cell, const Gtk::TreeIter& row);
    void show_name(Gtk::CellRenderer* cell, const Gtk::TreeIter& row);
    void show_state(Gtk::CellRenderer* cell, const Gtk::TreeIter& row);
    void show_button(Button button, Gtk::CellRenderer* cell, const Gtk::TreeIter& row);
    Gtk::CellRendererPixbuf& button_cell(Button button);
    bool on_motion(GdkEventMotion* event);
    bool on_leave(GdkEventCrossing* event);
    bool on_press(GdkEventButton* event);
    bool on_tooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip);
    bool on_menu_key();
    const Exclusions::Toggle& hovered_toggle(const Gtk::TreeRow& row);

    Gtk::TreeViewColumn m_name_column;
    Gtk::TreeViewColumn m_state_column;
    Gtk::TreeViewColumn m_buttons_column;
    Gtk::CellRendererPixbuf m_icon_cell;
    Gtk::CellRendererText m_name_cell;
    Gtk::CellRendererText m_state_cell;
    Gtk::CellRendererPixbuf m_show_cell;
    Gtk::CellRendererPixbuf m_sync_cell;
    Gtk::CellRendererPixbuf m_toggle_cell;
    Gtk::TreePath m_hovered;
    ToggleOf m_toggle_of;
    // The toggle of the row under the pointer, and the name it was asked for.
    std::optional<std::pair<std::string, Exclusions::Toggle>> m_toggle;
    sigc::signal<void(const Gtk::TreeRow&, Button)> m_button_clicked;
    sigc::signal<void(const Gtk::TreeRow&, const GdkEventButton*)> m_menu_asked;
};

#pragma once

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/menu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchbar.h>
#include <gtkmm/searchentry.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/exclusions.h"
#include "ui/file_list.h"
#include "ui/folder_view.h"
#include "ui/path_bar.h"

class SyncModel;

// The page that lists the sync folder, a folder at a time: a path bar and a
// Back button above the list, a search that filters the folder shown, and
// the list. Entering a folder (Enter, a double click, its context menu)
// shows it; Back (Alt+Left, BackSpace, the mouse's back button) and Up
// (Alt+Up) return. Every folder visited keeps its rows and its scrolled
// place while the program runs. Each row's actions are the model's intents,
// reached through the row's context menu and, for the pointer, the row's
// buttons; the page decides no state, and what a row's toggle would do
// only the rules say (Exclusions::toggle_of), for the menu and the button alike.
class FileListPage : public Gtk::Box {
public:
    FileListPage(SyncModel& model, const std::string& sync_dir);
    ~FileListPage() override;

    // The prefix of the page's own actions (browse, back, up).
    static constexpr const char* action_prefix = "list";

    // Every listed entry of the folder shown has its row.
    bool complete() const { return m_shown->complete(); }
    // The folder shown, relative to the sync folder ("" for its top).
    const std::string& shown_folder() const { return m_shown->relative_dir(); }
    FolderView& shown_view() { return *m_shown; }
    FileList& list() { return m_list; }
    Gtk::SearchEntry& search_entry() { return m_search_entry; }
    // The context menu last opened, if any.
    Gtk::Menu* context_menu() { return m_menu.get(); }

    // Shows the folder `relative_dir`; the one shown before is where Back returns.
    void browse(const std::string& relative_dir);
    // Shows the folder of the entry `relative_path` with the keyboard cursor
    // on the entry's row, once the row is listed; "" is the sync folder
    // itself: its top, the cursor on the first row.
    void show_entry(const std::string& relative_path);
    // False when there is nowhere to go.
    bool go_back();
    bool go_up();
    void start_search();
    // Opens the context menu of the row at `path` of the model shown, as
    // the Menu key would.
    void open_context_menu(const Gtk::TreePath& path);

private:
    void add_actions();
    void show_view(FolderView& view);
    void show_model();
    void restore_scroll();
    void on_row_activated(const Gtk::TreePath& path, Gtk::TreeViewColumn* column);
    void on_button_clicked(const Gtk::TreeRow& row, FileList::Button button);
    void on_menu_asked(const Gtk::TreeRow& row, const GdkEventButton* event);
    Glib::RefPtr<Gio::Menu> menu_for(const Gtk::TreeRow& row);
    void describe_toggle_item();
    Exclusions::Toggle toggle_of(const Gtk::TreeRow& row) const;
    // The intent that carries out the toggle; none when it can do nothing.
    static const char* toggle_intent(const Exclusions::Toggle& toggle);
    bool on_list_key(GdkEventKey* event);
    bool on_page_key(GdkEventKey* event);
    bool on_list_button(GdkEventButton* event);
    void activate_intent(const char* name, const std::string& path);
    void describe_unsyncable_rows();
    void describe_if_unsyncable(const Gtk::TreePath& path, const Gtk::TreeIter& row);
    void on_row_inserted(const Gtk::TreePath& path, const Gtk::TreeIter& row);
    bool put_cursor_on(const std::string& name);
    void put_cursor_at(const Gtk::TreePath& path);

    SyncModel& m_model;
    std::string m_sync_dir;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    Gtk::Box m_bar;
    Gtk::Button m_back_button;
    PathBar m_path_bar;
    Gtk::SearchBar m_search_bar;
    Gtk::SearchEntry m_search_entry;
    Gtk::ScrolledWindow m_scrolled_window;
    FileList m_list;
    // Every folder visited, by its path relative to the sync folder.
    std::map<std::string, std::unique_ptr<FolderView>> m_views;
    FolderView* m_shown = nullptr;
    // The folders Back returns to, the latest last.
    std::vector<std::string> m_back;
    // The scrolled place to return to once the folder shown is laid out; < 0: none.
    double m_scroll_to = -1.0;
    // The entry of the folder shown whose row takes the cursor once listed.
    std::string m_cursor_wanted;
    std::unique_ptr<Gtk::Menu> m_menu;
    // The toggle the menu offers.
    Exclusions::Toggle m_menu_toggle;
    sigc::connection m_exclusions_changed;
    // Rows of the model shown that change or come: a screen reader hears
    // why an entry is left out.
    sigc::connection m_row_changed;
    sigc::connection m_row_inserted;
};

#pragma once

#include "core/sync_activity.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/accelgroup.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubar.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/statusicon.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Application;
class FileRow;

// The main window: the sync folder's list, the menu bar with its switches and
// the status line. Its operations are split by concern over nimbrel*.cpp.
class Nimbrel : public Gtk::Window {
public:
    Nimbrel(Application* app, const std::string& sync_dir);
    ~Nimbrel() override;

    // ---- window shell (nimbrel.cpp)
    void set_sync_status(bool running);
    void on_show_hide();
    void on_about();
    void on_quit();

    // ---- live sync activity (nimbrel_activity.cpp)
    void notify_sync_activity(const std::string& chunk);

    // ---- tray icon (nimbrel_tray.cpp)
    void try_create_tray_icon();
    void check_tray_embedding();
    void setup_tray_icon();
    void on_tray_activated();
    void on_tray_right_click(guint button, guint32 activate_time);
    // Whether the tray icon is set up and a tray host shows it right now; the
    // close behaviour asks this afresh at every close.
    bool is_tray_embedded();

    // ---- account removal (nimbrel_account.cpp)
    void on_remove_account();

    // ---- status lookup and file list (nimbrel_files.cpp)
    std::string execute_onedrive_command(const std::vector<std::string>& arguments);
    void load_sync_status_cache();
    std::string get_file_sync_status(const std::string& name);
    void populate_file_list(const std::string& path);
    void style_list_box_rows();
    void update_file_statuses_async();
    void refresh_sync_status();

    // ---- file actions (nimbrel_actions.cpp)
    void on_open_location_clicked(const std::string& path);
    void force_sync_file(const std::string& path);
    void on_file_sync_toggle_clicked(const std::string& path, bool enable);

protected:
    bool on_delete_event(GdkEventAny* event) override;

private:
    // ---- private helpers of the window shell (nimbrel.cpp)
    void create_menu_bar();
    bool on_sync_toggle_clicked(bool state);
    bool on_autostart_toggled(bool state);
    bool on_notifications_toggled(bool state);

    // ---- private helpers of live sync activity (nimbrel_activity.cpp)
    void apply_row_states(const sync_activity::Outcome& outcome);
    void apply_completed_pass(const sync_activity::Outcome& outcome);
    void show_status_line(const std::string& text);
    void index_file_rows();

    // ---- private helpers of the tray icon (nimbrel_tray.cpp)
    bool create_tray_icon_from_file();
    bool create_tray_icon_from_theme();
    bool create_tray_icon_from_stock();
    void second_tray_embedding_check();
    void give_up_tray_icon();

    // ---- private helpers of the file list and actions (nimbrel_files.cpp, nimbrel_actions.cpp)
    void apply_cached_statuses(unsigned asked);
    bool changed_live_since(const std::string& full_path, unsigned asked);
    FileRow* find_row(const std::string& full_path);
    const std::string* waiting_status(FileRow* row) const;
    std::string_view row_status(FileRow* row) const;
    bool row_shows(FileRow* row, std::string_view status) const;
    void update_row_status(FileRow* row, std::string_view status);
    bool take_row_update_share();
    void count_layouts_of(GdkFrameClock* clock);
    bool show_waiting_row_statuses(const Glib::RefPtr<Gdk::FrameClock>& clock);
    std::string relative_to_sync_dir(const std::string& path) const;
    bool force_sync_asked(const std::string& full_path) const;
    std::string one_off_client_path() const;
    void start_next_force_sync();
    void run_force_sync(const std::string& relative_path, int attempt);
    void finish_force_sync();

    // ---- data members
    Application* m_app = nullptr;
    bool m_tray_ready = false;
    std::string m_sync_dir;
    std::map<std::string, std::string> m_active_transfers;
    std::string m_output_buffer;
    // What the last piece of live output changed; kept so that its storage
    // serves the next piece.
    sync_activity::Outcome m_live_outcome;
    Gtk::Box m_main_box;
    Gtk::MenuBar m_menu_bar;
    Gtk::Overlay m_overlay;
    Gtk::ScrolledWindow m_scrolled_window;
    Gtk::ListBox m_list_box;
    Gtk::Label m_status_label;
    Gtk::MenuItem* m_settings_item = nullptr;
    Gtk::Menu* m_settings_menu = nullptr;
    Gtk::Switch* m_sync_switch = nullptr;
    Gtk::Label* m_sync_state_label = nullptr;
    Gtk::Switch* m_autostart_switch = nullptr;
    Gtk::Label* m_autostart_state_label = nullptr;
    Gtk::Switch* m_notifications_switch = nullptr;
    Gtk::Label* m_notifications_state_label = nullptr;
    Glib::RefPtr<Gtk::StatusIcon> m_tray_icon;
    Glib::RefPtr<Gtk::AccelGroup> m_accel_group;

    // ---- further state of live sync activity
    // The rows sharing one last component of their full path, and what a
    // completed pass in the piece being applied gives them: a piece names a
    // few of the list's entries, so each is marked rather than looked up.
    struct NamedRows {
        std::vector<FileRow*> rows;
        unsigned marked_in = 0;
        std::string_view state;
        // m_reports_asked when the live output last changed these rows: a
        // report asked before that is older than what they show.
        unsigned live_at_report = 0;
    };
    // The list's rows by the last component of their full path, so a line
    // naming one entry does not walk every row.
    std::unordered_map<std::string, NamedRows> m_rows_by_name;
    bool m_rows_indexed = false;
    // Counts the completed passes applied, so that marks need no clearing.
    unsigned m_completions_applied = 0;
    // Counts the client's reports asked for, so that a report's answer never
    // replaces a row's state the live output gave it after the report began.
    unsigned m_reports_asked = 0;

    // ---- further state of the tray icon
    // The last right-click menu; replaced by the next one, so menus do not
    // pile up over a long session.
    std::unique_ptr<Gtk::Menu> m_tray_menu;

    // ---- further state of the file list and actions
    // Callbacks that come back to the main loop after a worker or a one-off
    // client run hold a weak reference to this; once the window is destroyed
    // they find it expired and do nothing.
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);
    // The client runs one instance at a time, so forced syncs of several rows
    // run one after another; the queue holds full paths not yet started.
    std::vector<std::string> m_force_sync_queue;
    std::string m_force_sync_current;  // relative path of the run under way, if any
    bool m_force_sync_running = false;
    bool m_restart_sync_after_force_sync = false;
    // A pass over a long list changes every row at once, and laying out a
    // thousand changed rows in one frame keeps the window deaf for a tenth of
    // a second; each frame takes a share of the changes and the rest wait
    // here, by list position, until a later frame shows them.
    struct WaitingStatus {
        FileRow* row = nullptr;
        std::string status;
    };
    std::map<int, WaitingStatus> m_waiting_row_statuses;
    guint m_waiting_rows_tick = 0;
    // Rows changed since the window was last laid out, and the clock whose
    // layout phase clears the count.
    int m_rows_awaiting_layout = 0;
    int m_ticks_without_layout = 0;
    Glib::RefPtr<Gdk::FrameClock> m_frame_clock;
    sigc::connection m_frame_laid_out;
};

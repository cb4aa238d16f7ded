#pragma once

#include "core/entry_state.h"
#include "core/folder_entries.h"
#include "core/header_timer.h"
#include "core/intents.h"
#include "core/live_output_reader.h"
#include "ui/activity_view.h"
#include "ui/file_list.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/accelgroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/infobar.h>
#include <gtkmm/stack.h>
#include <gtkmm/stackswitcher.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menu.h>
#include <gtkmm/menubar.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class EntryIcons;
class FileRow;
class SyncModel;
struct SyncState;

// The main window: the sync folder's list, the menu bar with its switches and
// the status line. It renders the sync model and turns the user's clicks
// into the model's intents (its actions, looked up here as "intent."); its
// operations are split by concern over nimbrel*.cpp.
class Nimbrel : public Gtk::Window {
public:
    Nimbrel(SyncModel& model, const std::string& sync_dir);
    ~Nimbrel() override;

    // The prefix under which the window finds the model's intents.
    static constexpr const char* intent_prefix = "intent";

    // The user confirmed account removal; true: delete the local files too.
    sigc::signal<void(bool)>& signal_remove_account() { return m_remove_account; }

    // ---- the tray, which is the application's (nimbrel.cpp)
    // Whether some tray shows Nimbrel's icon right now; the close button asks
    // this afresh at every close, and hides the window only while it is so.
    void set_tray_shown(std::function<bool()> tray_shown) { m_tray_shown = std::move(tray_shown); }
    bool is_tray_embedded() const { return m_tray_shown && m_tray_shown(); }

    // ---- account removal (nimbrel_account.cpp)
    void on_remove_account();
    // One of its questions is open.
    bool account_removal_asked() const { return static_cast<bool>(m_question); }

    // ---- file list (nimbrel_files.cpp)
    // Every listed entry has its row. A long list gets its first rows while
    // the window is built and the rest a slice at a time, so the window never
    // stops answering while thousands of rows are made.
    bool file_list_complete() const { return !m_entries->reading() && m_next_to_list >= m_entries_to_list.size(); }

    // ---- the intents (nimbrel_actions.cpp)
    // Activates the intent `name` of the model, with `path` when it takes one.
    void activate_intent(const char* name);
    void activate_intent(const char* name, const std::string& path);

protected:
    bool on_delete_event(GdkEventAny* event) override;

private:
    // ---- private helpers of the window shell (nimbrel.cpp)
    void create_menu_bar();
    void connect_model();
    void on_state_changed(const SyncState& state);
    void on_running_changed(bool running);
    bool on_sync_toggle_clicked(bool state);
    bool on_autostart_toggled(bool state);
    bool on_notifications_toggled(bool state);
    void ask_switch_state(const char* intent, bool state);
    void show_switches();
    void on_quit();
    // The window's answers to the intents that ask for it (the tray's
    // Show/Hide and About).
    void on_show_hide();
    void on_about();
    void on_surface_asked(Intents::Surface surface);
    void on_intent_enabled_changed(const Glib::ustring& name, bool enabled);
    void build_pages();
    void build_service_bar();
    void build_settings_bar();
    static bool says_state_in_status_line(const SyncState& state);
    Glib::ustring run_status_line(bool running) const;

    // ---- private helpers of live sync activity (nimbrel_activity.cpp)
    void apply_activity(const LiveOutputReader::Outcome& outcome);
    void show_status_line(const std::string& text);

    // ---- private helpers of account removal (nimbrel_account.cpp)
    void ask(const Glib::ustring& message, const Glib::ustring& detail, std::function<void(bool)> then);

    // ---- private helpers of the file list and actions (nimbrel_files.cpp, nimbrel_actions.cpp)
    void populate_file_list();
    void on_entry_changed(const std::string& name, EntryState state);
    void list_read_entries(std::size_t rows_at_once);
    bool list_more_entries(std::size_t most, gint64 budget_us);
    void make_row(const std::string& name, const Glib::ustring& display_name, bool is_folder);
    void continue_listing();
    bool on_listing_idle();
    bool on_listing_tick(const Glib::RefPtr<Gdk::FrameClock>& clock);
    void stop_listing_ticks();
    void on_listing_complete();
    const EntryState* waiting_status(FileRow* row) const;
    bool row_shows(FileRow* row, EntryState status) const;
    void update_row_status(FileRow* row, EntryState status);
    bool take_row_update_share();
    void count_layouts_of(GdkFrameClock* clock);
    bool show_waiting_row_statuses(const Glib::RefPtr<Gdk::FrameClock>& clock);
    void show_action_failure(const std::string& message, const std::string& detail);

    // ---- data members
    SyncModel& m_model;
    std::function<bool()> m_tray_shown;
    std::string m_sync_dir;
    Gtk::Box m_main_box;
    Gtk::MenuBar m_menu_bar;
    Gtk::Overlay m_overlay;
    Gtk::ScrolledWindow m_scrolled_window;
    FileList m_file_list;
    Gtk::Label m_status_label;
    // The status line says the sync is offline (until the state moves on).
    bool m_status_from_state = false;
    // Above the pages: the state in words and when the last pass completed,
    // and the switcher between the files and the activity.
    Gtk::Label m_header_label;
    Gtk::StackSwitcher m_page_switcher;
    Gtk::Stack m_pages;
    ActivityView m_activity_view;
    HeaderTimer m_header_timer;
    // Shown while the client runs as a service, or another client syncs the
    // account, with the offer to take over.
    Gtk::InfoBar m_service_bar;
    Gtk::Label m_service_label;
    Gtk::Button* m_take_over_button = nullptr;
    // Says once that the settings file could not be read and where it was kept.
    Gtk::InfoBar m_settings_bar;
    Gtk::Label m_settings_label;
    Gtk::MenuItem* m_settings_item = nullptr;
    Gtk::MenuItem* m_sync_row = nullptr;
    Gtk::Menu* m_settings_menu = nullptr;
    Gtk::Switch* m_sync_switch = nullptr;
    Gtk::Label* m_sync_state_label = nullptr;
    Gtk::Switch* m_autostart_switch = nullptr;
    Gtk::Label* m_autostart_state_label = nullptr;
    Gtk::Switch* m_notifications_switch = nullptr;
    Gtk::Label* m_notifications_state_label = nullptr;
    Glib::RefPtr<Gtk::AccelGroup> m_accel_group;
    std::unique_ptr<Gtk::AboutDialog> m_about_dialog;
    // The open question of account removal, or an action's failure.
    std::unique_ptr<Gtk::MessageDialog> m_question;
    std::unique_ptr<Gtk::MessageDialog> m_failure_dialog;
    sigc::signal<void(bool)> m_remove_account;
    // Connections to the model, which outlives nothing here but may outlive
    // the window.
    std::vector<sigc::connection> m_model_connections;

    // ---- the file list
    // The folder's entries and their states; the window makes their rows.
    std::unique_ptr<FolderEntries> m_entries;
    // Each listed entry's row, once it is made, by the entry's name.
    std::unordered_map<std::string, FileRow*> m_rows;
    // The entries in list order, and the first that has no row yet.
    std::vector<FolderEntry> m_entries_to_list;
    std::size_t m_next_to_list = 0;
    std::unique_ptr<EntryIcons> m_icons;
    // What makes the next slice of rows: an idle while the window is off
    // screen, a frame's tick while it shows.
    sigc::connection m_listing_idle;
    // The window's map and unmap, which the listing follows.
    std::vector<sigc::connection> m_listing_follows;
    guint m_listing_tick = 0;
    // A pass over a long list changes every row at once, and laying out a
    // thousand changed rows in one frame keeps the window deaf for a tenth of
    // a second; each frame takes a share of the changes and the rest wait
    // here, by list position, until a later frame shows them.
    struct WaitingStatus {
        FileRow* row = nullptr;
        EntryState status = EntryState::Unknown;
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

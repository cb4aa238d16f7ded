#pragma once

#include "core/activity_event.h"
#include "core/activity_feed.h"
#include "core/activity_log.h"

#include <gdkmm/frameclock.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/buttonbox.h>
#include <gtkmm/comboboxtext.h>
#include <glib/gi18n.h>
#include <gtkmm/label.h>
#include <gtkmm/liststore.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/treemodelfilter.h>
#include <gtkmm/treeview.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The activity page: a header line (the sync's state and the last pass) over
// the latest events, newest first, each with its time, icon and text. Events
// arrive in batches at any rate and are shown once per frame, together; the
// list never holds more rows than the log's ring. An event about a path
// offers "Open File Location" (announced, the window acts); an error offers
// "Copy Details" (the client's lines around it, redacted, to the clipboard).
// Both are buttons under the list for the selected row, and the row's
// context menu. "Failed only" keeps the items a pass could not sync, with
// the client's reasons, in view.
//
// Following several accounts, it offers to show the account's own events or
// all accounts' at once, merged in time order, each line naming its account;
// with one account it looks as it always did.
class ActivityView : public Gtk::Box {
public:
    // Seconds since the epoch, for the rows' times; the real clock by default.
    using Clock = std::function<std::int64_t()>;

    explicit ActivityView(std::string sync_dir, std::size_t capacity = ActivityLog::default_capacity,
                          Clock clock = {});
    ~ActivityView() override;

    // A batch of the own account's log as the log announces it, oldest first.
    void add_events(const std::vector<ActivityEvent>& batch);

    // Follows every account of `accounts` besides `own`, whose events
    // add_events() brings: while there are several, the choice between `own`
    // and all of them shows.
    void follow_accounts(Accounts& accounts, SyncModel& own);
    // All accounts' events, or the own account's only.
    void show_all_accounts(bool all);
    bool showing_all_accounts() const { return m_all; }
    void set_header_text(const Glib::ustring& text);

    std::size_t row_count() const;
    // Events received and not yet shown (they wait for the next frame).
    std::size_t pending_count() const { return m_pending.size(); }

    // What the buttons and the context menu do, on the selected row.
    void open_selected_location();
    void copy_selected_details();

    // The full path of the event's place, for the window's "Open File
    // Location" action.
    sigc::signal<void, const std::string&> signal_open_location;
    // The same for an event of another account, shown with all accounts.
    sigc::signal<void, SyncModel&, const std::string&> signal_open_account_location;

    // Message ids: the buttons and items show them translated.
    static constexpr const char* open_location_label = N_("Open File Location");
    static constexpr const char* copy_details_label = N_("Copy Details");
    static constexpr const char* failed_only_label = N_("Failed only");
    static constexpr const char* all_accounts_label = N_("All accounts");

private:
    struct Columns : Gtk::TreeModel::ColumnRecord {
        Columns();
        Gtk::TreeModelColumn<Glib::ustring> time;
        Gtk::TreeModelColumn<Glib::ustring> icon;
        Gtk::TreeModelColumn<Glib::ustring> text;
        Gtk::TreeModelColumn<std::string> location;  // full path, or empty
        Gtk::TreeModelColumn<std::string> details;   // what Copy Details gives, or empty
        Gtk::TreeModelColumn<bool> failed;           // an item a pass could not sync
    };

    void build_list();
    // The list shows m_store through the "Failed only" filter.
    void show_store();
    void build_actions();
    bool on_tick(const Glib::RefPtr<Gdk::FrameClock>& clock);
    void show_pending();
    // An event waiting for its frame, and its account when all are shown
    // (nullptr: the own account, whose lines do not name it).
    struct Pending {
        ActivityEvent event;
        SyncModel* account;
    };
    void queue(const std::vector<ActivityEvent>& batch, SyncModel* account);
    void build_account_choice();
    void on_accounts_changed();
    // The rows again from the logs themselves, for the accounts shown.
    void show_from_logs();
    void insert_row(const Glib::RefPtr<Gtk::ListStore>& store, int position, const ActivityEvent& event,
                    SyncModel* account, std::int64_t now);
    void fit_time_column(const Glib::ustring& text);
    void update_actions();
    Gtk::TreeModel::iterator selected();
    bool on_list_button_press(GdkEventButton* event);
    bool on_list_popup_menu();
    void show_context_menu(const GdkEvent* event);

    std::string m_sync_dir;
    std::size_t m_capacity;
    Clock m_clock;
    Columns m_columns;
    Glib::RefPtr<Gtk::ListStore> m_store;
    Glib::RefPtr<Gtk::TreeModelFilter> m_filter;
    Gtk::Label m_header;
    Gtk::ScrolledWindow m_scrolled;
    Gtk::TreeView m_list;
    Gtk::TreeViewColumn* m_time_column = nullptr;
    std::size_t m_time_chars_fitted = 0;
    // The longest time given before the list was realized, fitted then.
    Glib::ustring m_time_to_fit;
    // The last row's time text, and the second and "now" it was made for.
    std::int64_t m_time_of = -1;
    std::int64_t m_time_now = -1;
    std::string m_time_text;
    Gtk::ButtonBox m_actions;
    Gtk::Button m_open_button{_(open_location_label)};
    Gtk::Button m_copy_button{_(copy_details_label)};
    Gtk::CheckButton m_failed_only{_(failed_only_label)};
    Gtk::Menu m_context_menu;
    Gtk::MenuItem m_open_item{_(open_location_label)};
    Gtk::MenuItem m_copy_item{_(copy_details_label)};
    // Received since the last frame, oldest first; never more than the ring.
    std::deque<Pending> m_pending;
    guint m_tick = 0;
    // Made when following several accounts.
    std::unique_ptr<ActivityFeed> m_feed;
    SyncModel* m_own = nullptr;
    bool m_all = false;
    Gtk::Box m_account_choice{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Label m_account_label;
    Gtk::ComboBoxText m_accounts_shown;
};

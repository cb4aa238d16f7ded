#pragma once

#include <gtkmm/aboutdialog.h>
#include <gtkmm/accelgroup.h>
#include <gtkmm/box.h>
#include <gtkmm/infobar.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>

#include "core/intents.h"
#include "ui/activity_view.h"
#include "ui/conflicts_page.h"
#include "ui/file_list_page.h"
#include "ui/main_menu_bar.h"
#include "ui/quota_line.h"
#include "ui/service_bar.h"
#include "ui/status_line.h"
#include "ui/window_header.h"

class Accounts;
class SyncModel;

// The main window: the menu bar, the header, the pages (the sync folder's
// files and the activity) and the status line, each a widget of its own
// that renders the sync model. The window itself puts them together, answers
// the intents that ask for it (show or hide, About, the account removal's
// questions) and closes as the desktop expects. It decides nothing about
// entries or sync: every click is one of the model's intents (its actions,
// looked up here as "intent.").
class MainWindow : public Gtk::Window {
public:
    MainWindow(SyncModel& model, const std::string& sync_dir);
    ~MainWindow() override;

    // The prefix under which the window finds the model's intents.
    static constexpr const char* intent_prefix = "intent";

    // The choice of account (shown while there are several), below the menu
    // bar; the widget is the window's from now on.
    void set_account_switcher(Gtk::Widget* switcher);
    // Every account's activity, for the activity page's "All accounts".
    void follow_accounts(Accounts& accounts);

    // The Files page comes up showing the entry (FileListPage::show_entry).
    void show_entry(const std::string& relative_path);

    // The user confirmed account removal; true: delete the local files too.
    sigc::signal<void(bool)>& signal_remove_account() { return m_remove_account; }

    // Whether some tray shows Nimbrel's icon right now; the close button asks
    // this afresh at every close, and hides the window only while it is so.
    void set_tray_shown(std::function<bool()> tray_shown) { m_tray_shown = std::move(tray_shown); }
    bool is_tray_embedded() const { return m_tray_shown && m_tray_shown(); }

protected:
    bool on_delete_event(GdkEventAny* event) override;

private:
    void build_settings_bar();
    void connect_model();
    bool on_key_press(GdkEventKey* event);
    void on_surface_asked(Intents::Surface surface);
    void on_show_hide();
    void title_conflicts(std::size_t count);
    void on_about();
    void ask_account_removal();
    void ask(const Glib::ustring& message, const Glib::ustring& detail, std::function<void(bool)> then);
    void show_action_failure(const std::string& message, const std::string& detail);

    SyncModel& m_model;
    std::function<bool()> m_tray_shown;
    Glib::RefPtr<Gtk::AccelGroup> m_accel_group;
    Gtk::Box m_main_box;
    // The pages before the header, whose switcher lets go of them first.
    FileListPage m_files;
    ActivityView m_activity_view;
    ConflictsPage m_conflicts;
    Gtk::Stack m_pages;
    WindowHeader m_header;
    MainMenuBar m_menu_bar;
    ServiceBar m_service_bar;
    // Says once that the settings file could not be read and where it was kept.
    Gtk::InfoBar m_settings_bar;
    Gtk::Label m_settings_label;
    // The foot: what the client does, and the account's space.
    Gtk::Box m_footer;
    StatusLine m_status_line;
    QuotaLine m_quota_line;
    std::unique_ptr<Gtk::AboutDialog> m_about_dialog;
    // The open question of account removal, or an action's failure.
    std::unique_ptr<Gtk::MessageDialog> m_question;
    std::unique_ptr<Gtk::MessageDialog> m_failure_dialog;
    sigc::signal<void(bool)> m_remove_account;
};

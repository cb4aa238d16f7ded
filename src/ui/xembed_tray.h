#pragma once

#include <giomm/actiongroup.h>
#include <glibmm/main.h>
#include <gtkmm/menu.h>
#include <gtkmm/statusicon.h>
#include <sigc++/signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/sync_state.h"
#include "core/tray_look.h"

// Nimbrel's icon in an XEmbed tray (the system tray of X11 panels): a status
// icon that shows the sync state, checked for embedding 500 ms after it is
// made and again 2 s later, and given up when no tray took it. It observes a
// SyncState and forwards clicks as signals; the owner decides what they do.
class XEmbedTray {
public:
    XEmbedTray();
    ~XEmbedTray();
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    // Makes the icon and starts the embedding checks.
    void start();
    void set_state(const SyncState& state);
    // Several accounts: the look of all of them (see tray_look()); with one,
    // the state alone counts.
    void set_accounts(const std::vector<TrayAccount>& accounts);

    // Set up and embedded in a tray right now.
    bool shown() const;
    // The embedding checks have not answered yet.
    bool checking() const { return m_icon && !m_set_up && !m_given_up; }
    // No tray took the icon after both checks; the icon is gone.
    bool given_up() const { return m_given_up; }
    // Emitted when shown() changes and when the icon is given up.
    sigc::signal<void()>& signal_shown_changed() { return m_shown_changed; }

    // A left click.
    sigc::signal<void()>& signal_show_hide() { return m_show_hide; }
    // The actions the menu's entries activate, by the names of the
    // application's intents; without them the entries do nothing.
    void set_actions(const Glib::RefPtr<Gio::ActionGroup>& actions);

    // The open right-click menu, or null (for tests and screenshots).
    Gtk::Menu* menu() const { return m_menu.get(); }
    const Glib::RefPtr<Gtk::StatusIcon>& icon() const { return m_icon; }

private:
    void first_check();
    void second_check();
    void set_up();
    void give_up();
    void show_look();
    void schedule_show();
    void on_embedded_changed();
    void on_popup_menu(guint button, guint32 activate_time);

    Glib::RefPtr<Gtk::StatusIcon> m_icon;
    std::unique_ptr<Gtk::Menu> m_menu;
    // The application's intents, which the menu's entries activate.
    Glib::RefPtr<Gio::ActionGroup> m_actions;
    bool m_set_up = false;
    bool m_given_up = false;
    bool m_announced_shown = false;
    sigc::connection m_check;
    sigc::connection m_embedded_changed;

    SyncState m_state;
    bool m_have_state = false;
    std::vector<TrayAccount> m_accounts;
    TrayLook m_look;
    std::string m_shown_icon;
    std::chrono::steady_clock::time_point m_last_show;
    sigc::connection m_show_timer;

    sigc::signal<void()> m_shown_changed;
    sigc::signal<void()> m_show_hide;
};

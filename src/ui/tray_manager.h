#pragma once

#include <sigc++/signal.h>

#include <memory>

#include "core/settings.h"
#include "core/sync_state.h"
#include "ui/sni_tray.h"
#include "ui/tray_popup_menu.h"
#include "ui/xembed_tray.h"
#include "ui/xembed_tray_watch.h"

// Chooses the tray Nimbrel's icon goes to, at start and whenever the bus or
// the X display changes: a StatusNotifierItem while a watcher with a host is
// there; else the XEmbed icon, while some X11 tray embeds it; else none, and
// then the owner shows the main window, so nobody is left with no icon and a
// hidden window. Without any tray the verdict comes as soon as the bus has
// answered: no wait for an icon that nothing could embed. Both icons observe
// one SyncState; their menus activate the application's actions, and a click
// on the icon comes out here. The user's choice of tray narrows this to one
// kind, or to none, and takes effect at once: the icon leaves the tray it
// may no longer use, and the choice runs again.
class TrayManager {
public:
    enum class Shown { None, StatusNotifier, XEmbed };
    using Choice = Settings::TrayChoice;

    // `actions`: what the menus' entries activate (the application's intents).
    explicit TrayManager(const Glib::RefPtr<Gio::ActionGroup>& actions, Choice choice = Choice::Automatic,
                         bool theme_icons = SniTray::nimbrel_icons_installed());
    ~TrayManager();
    TrayManager(const TrayManager&) = delete;
    TrayManager& operator=(const TrayManager&) = delete;

    void set_state(const SyncState& state);
    // Every account, the first first, each state with its own space's
    // warning: with several, the icon is the worst one's, the tooltip has a
    // line each (and one for each account short of space) and the menus a
    // section each.
    void set_accounts(const std::vector<TrayAccount>& accounts);
    // How short the first account's space runs (a drive_quota::Level), laid
    // over every state set_state gives: what one account's tray shows.
    void set_quota_warning(int level);
    void set_choice(Choice choice);

    // Which icon some tray draws right now. The window's close button hides
    // the window only while this is not None.
    Shown shown() const;
    bool any_shown() const { return shown() != Shown::None; }
    // Emitted whenever shown() changes.
    sigc::signal<void()>& signal_shown_changed() { return m_shown_changed; }
    // Emitted when the choice ends with no icon at all: at start when neither
    // tray takes it, and later when the tray showing it goes away.
    sigc::signal<void()>& signal_no_tray() { return m_no_tray; }

    // A click on whichever icon is shown.
    sigc::signal<void()>& signal_show_hide() { return m_show_hide; }

    // The menu shown for a host that asks for it, while it is open (for tests).
    Gtk::Menu* popup_menu() const { return m_popup.menu(); }
    // The XEmbed icon while one is tried or shown.
    XEmbedTray* xembed() { return m_xembed.get(); }

private:
    bool may_use_sni() const { return m_choice == Choice::Automatic || m_choice == Choice::StatusNotifier; }
    bool may_use_xembed() const { return m_choice == Choice::Automatic || m_choice == Choice::XEmbed; }
    void make_sni();
    void choose_soon();
    void choose();
    void report();
    void show_popup_menu(int x, int y);
    TrayLook look() const;

    Glib::RefPtr<Gio::ActionGroup> m_actions;
    const bool m_theme_icons;
    Choice m_choice;
    // While the choice allows that kind of tray.
    std::unique_ptr<SniTray> m_sni;
    TrayPopupMenu m_popup;
    std::unique_ptr<XEmbedTray> m_xembed;
    XEmbedTrayWatch m_xembed_watch;
    SyncState m_state;
    std::vector<TrayAccount> m_accounts;
    int m_quota_warning = 0;
    bool m_decided = false;
    bool m_sni_was_shown = false;
    Shown m_reported = Shown::None;
    sigc::connection m_choose;
    // Runs while a host that went away may still come back.
    sigc::connection m_host_return;

    sigc::signal<void()> m_shown_changed;
    sigc::signal<void()> m_no_tray;
    sigc::signal<void()> m_show_hide;
};

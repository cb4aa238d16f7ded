#pragma once

#include <giomm/actiongroup.h>
#include <giomm/dbusconnection.h>
#include <giomm/dbusintrospection.h>
#include <giomm/dbusinterfacevtable.h>
#include <glibmm/main.h>
#include <glibmm/variant.h>
#include <sigc++/signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/sync_state.h"
#include "core/tray_look.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

// Nimbrel's icon in a StatusNotifierItem tray (GNOME's AppIndicator
// extension, KDE Plasma, Wayland panels): the item exported by the program
// itself on the session bus, its menu exported through libdbusmenu, and its
// registration with the desktop's StatusNotifierWatcher, followed as the
// watcher and its hosts come and go. It observes a SyncState; its menu's
// entries activate the application's actions (and are greyed while those
// are disabled), a click on the icon is forwarded as a signal.
class SniTray {
public:
    // With `theme_icons` the hosts get the icon by theme name (Nimbrel's
    // icons are installed); without, they get its pixels.
    explicit SniTray(bool theme_icons = nimbrel_icons_installed());
    ~SniTray();
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    void set_state(const SyncState& state);
    // Several accounts: the look of all of them, a menu section each (see
    // tray_look()); with one, the state alone counts.
    void set_accounts(const std::vector<TrayAccount>& accounts);

    // Registered with a watcher that has a host: some tray draws the icon.
    bool shown() const { return m_registered && m_host_registered; }
    // Whether the bus has answered enough to say if the icon is shown: the
    // watcher is known to be missing, or registration with it has ended.
    bool settled() const { return m_settled; }
    // Emitted when shown() changes and when the tray first settles.
    sigc::signal<void()>& signal_shown_changed() { return m_shown_changed; }

    const std::string& bus_name() const { return m_bus_name; }
    static constexpr const char* object_path = "/StatusNotifierItem";
    static constexpr const char* menu_path = "/MenuBar";

    // Activate and SecondaryActivate (a left or middle click).
    sigc::signal<void()>& signal_show_hide() { return m_show_hide; }
    // The actions the menu's entries activate, by the names of the
    // application's intents ("show-hide", "sync", "open-folder", "about",
    // "quit"); without them the entries do nothing.
    void set_actions(const Glib::RefPtr<Gio::ActionGroup>& actions);
    // ContextMenu: a host that does not draw the exported menu (swaybar)
    // asks for it at this point of the screen.
    sigc::signal<void(int, int)>& signal_context_menu() { return m_context_menu; }

    // Nimbrel's state icons are in the hicolor theme of some data directory.
    static bool nimbrel_icons_installed() { return !installed_icons_dir().empty(); }
    // The folder of the icons' files in the first data directory that has
    // them ("/usr/share/icons/hicolor/scalable/apps"), or empty.
    static std::string installed_icons_dir();

private:
    // ---- the exported item
    void on_bus_acquired(const Glib::RefPtr<Gio::DBus::Connection>& connection);
    void on_name_acquired();
    void on_method_call(const Glib::ustring& method, const Glib::VariantContainerBase& parameters,
                        const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation);
    void on_get_property(Glib::VariantBase& value, const Glib::ustring& name);
    Glib::VariantBase icon_pixmap(const std::string& icon_name);
    Glib::VariantBase tool_tip() const;
    void emit(const char* signal, const Glib::VariantContainerBase& parameters = {});

    // ---- the menu
    void build_menu();
    void fill_menu(const TrayLook& look);
    void rebuild_menu(const TrayLook& look);
    // The same accounts in the same order: the entries stay, only labels change.
    static bool same_sections(const TrayLook& a, const TrayLook& b);
    DbusmenuMenuitem* add_menu_item(const char* label, const char* action);
    void show_action_enabled(const Glib::ustring& action, bool enabled);
    static void on_menu_item_activated(DbusmenuMenuitem* item, unsigned timestamp, void* self);

    // ---- the watcher
    void on_watcher_appeared(const Glib::ustring& owner);
    void on_watcher_vanished();
    void on_watcher_signal(const Glib::ustring& member, const Glib::VariantContainerBase& parameters);
    void register_with_watcher();
    void read_host_registered();
    void reread_host_registered_soon();
    void unsubscribe_watcher();
    void set_host_registered(bool registered);
    void settle();
    void announce_if_shown_changed();

    // ---- changes, sent at a bounded rate
    void schedule_push();
    void push_look();

    const bool m_theme_icons;
    const std::string m_icon_theme_path;
    std::string m_bus_name;
    Glib::RefPtr<Gio::DBus::Connection> m_connection;
    Glib::RefPtr<Gio::DBus::NodeInfo> m_node;
    std::unique_ptr<Gio::DBus::InterfaceVTable> m_vtable;
    guint m_owner_id = 0;
    guint m_object_id = 0;
    bool m_name_owned = false;

    DbusmenuServer* m_menu_server = nullptr;
    DbusmenuMenuitem* m_menu_root = nullptr;
    DbusmenuMenuitem* m_state_item = nullptr;
    DbusmenuMenuitem* m_pause_item = nullptr;
    // Each account's state line and Pause/Resume, with several accounts.
    struct AccountItems {
        DbusmenuMenuitem* state;
        DbusmenuMenuitem* pause;
        // Only while the account's space runs short.
        DbusmenuMenuitem* quota_warning;
    };
    std::vector<AccountItems> m_account_items;
    std::map<DbusmenuMenuitem*, std::string> m_menu_actions;
    Glib::RefPtr<Gio::ActionGroup> m_actions;
    sigc::connection m_action_enabled_changed;

    guint m_watch_id = 0;
    std::string m_watcher_owner;
    guint m_watcher_signals_id = 0;
    guint m_name_changes_id = 0;
    int m_register_attempts = 0;
    bool m_registered = false;
    bool m_host_registered = false;
    bool m_settled = false;
    bool m_announced_shown = false;
    bool m_announced_settled = false;
    sigc::connection m_retry;
    sigc::connection m_reread;
    // Replies and timers that come back after the tray is gone see it expired.
    std::shared_ptr<SniTray*> m_alive;

    SyncState m_state;
    bool m_have_state = false;
    std::vector<TrayAccount> m_accounts;
    TrayLook m_wanted;
    TrayLook m_sent;
    std::chrono::steady_clock::time_point m_last_push;
    sigc::connection m_push_timer;
    sigc::connection m_icon_reminder;
    std::map<std::string, Glib::VariantBase> m_pixmaps;

    sigc::signal<void()> m_shown_changed;
    sigc::signal<void()> m_show_hide;
    sigc::signal<void(int, int)> m_context_menu;
};

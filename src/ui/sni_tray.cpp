#include "ui/sni_tray.h"

#include "ui/tray_pixmaps.h"

#include <glib/gi18n.h>
#include <giomm/dbuserror.h>
#include <giomm/dbusownname.h>
#include <giomm/dbuswatchname.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <unistd.h>

#include <ctime>
#include <vector>

namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kHostProperty[] = "IsStatusNotifierHostRegistered";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char kTitle[] = "Nimbrel";
constexpr char kItemId[] = "nimbrel";
// What a host draws while the item asks for attention (GNOME's extension
// draws nothing else then, and a "•••" placeholder when it is empty).
constexpr char kAttentionIcon[] = "nimbrel-error";

// A watcher may refuse a registration just after its name appears (the
// Haskell one answers UnknownObject until its object is up): ask again at
// this pace, for about ten seconds.
constexpr unsigned kRegisterRetryMs = 500;
constexpr int kRegisterAttempts = 20;
// Bus names come and go in bursts; one re-read of the host property serves a burst.
constexpr unsigned kRereadDelayMs = 100;
// Changes reach the hosts at most this often; the last one always does.
constexpr std::chrono::milliseconds kPushInterval(200);
// How long after a new picture it is announced once more.
constexpr unsigned kIconReminderMs = 1000;

constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Counts from 1 within the process, so two items of one process get different bus names: process
// 4321 owns a name ending in "-4321-1" and then one ending in "-4321-2".
int next_instance()
{
    static int instances = 0;
    return ++instances;
}

// For newly made values: sinking turns the floating reference into a real one, and false makes the
// wrapper adopt it without adding another, so it is released exactly once.
Glib::VariantBase take(GVariant* value) { return Glib::VariantBase(g_variant_ref_sink(value), false); }

// One pixmap as the item protocol wants it: ARGB32 in network byte order.
void add_pixmap(GVariantBuilder* builder, const Glib::RefPtr<Gdk::Pixbuf>& pixbuf)
{
    const int width = pixbuf->get_width();
    const int height = pixbuf->get_height();
    const int channels = pixbuf->get_n_channels();
    const bool alpha = pixbuf->get_has_alpha();
    const guint8* pixels = pixbuf->get_pixels();
    std::vector<guint8> argb;
    argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // Rows may be padded at the end, so the next one is found by the row stride. An RGB row of
        // 22 pixels holds 66 bytes, yet its stride may be 68.
        const guint8* row = pixels + static_cast<std::size_t>(y) * pixbuf->get_rowstride();
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + x * channels;
            // Writing byte by byte gives the same order on every machine: the RGBA pixel 10 20 30
            // 80 becomes 80 10 20 30. A picture without an alpha channel counts as opaque.
            argb.push_back(alpha ? p[3] : 0xff);
            argb.push_back(p[0]);
            argb.push_back(p[1]);
            argb.push_back(p[2]);
        }
    }
    // The array copies the bytes, so the vector may go afterwards; the "@" in the format hands the
    // new value over to the builder.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(builder, "(ii@ay)", width, height, bytes);
}

}  // namespace

std::string SniTray::installed_icons_dir()
{
    std::vector<std::string> dirs = {Glib::get_user_data_dir()};
    for (const auto& dir : Glib::get_system_data_dirs())
        dirs.push_back(dir);
    for (const auto& dir : dirs) {
        const std::string icons = Glib::build_filename(dir, "icons/hicolor/scalable/apps");
        if (Glib::file_test(Glib::build_filename(icons, std::string(tray_icon_names[0]) + ".svg"), Glib::FILE_TEST_EXISTS))
            return icons;
    }
    return {};
}

SniTray::SniTray(bool theme_icons)
    : m_theme_icons(theme_icons),
      m_icon_theme_path(theme_icons ? installed_icons_dir() : std::string()),
      m_bus_name("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(next_instance())),
      m_node(Gio::DBus::NodeInfo::create_for_xml(kItemXml)),
      m_alive(std::make_shared<SniTray*>(this))
{
    m_sent = m_wanted = tray_look(m_state, std::time(nullptr));
    build_menu();
    m_owner_id = Gio::DBus::own_name(
        Gio::DBus::BUS_TYPE_SESSION, m_bus_name,
        [this](const Glib::RefPtr<Gio::DBus::Connection>& connection, const Glib::ustring&) {
            on_bus_acquired(connection);
        },
        [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&) { on_name_acquired(); },
        [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&) {
            // Without the name no watcher can reach the item.
            m_name_owned = false;
            m_registered = false;
            settle();
        });
}

SniTray::~SniTray()
{
    m_alive.reset();
    m_action_enabled_changed.disconnect();
    m_retry.disconnect();
    m_reread.disconnect();
    m_push_timer.disconnect();
    m_icon_reminder.disconnect();
    if (m_watch_id)
        Gio::DBus::unwatch_name(m_watch_id);
    unsubscribe_watcher();
    if (m_connection && m_name_changes_id)
        m_connection->signal_unsubscribe(m_name_changes_id);
    if (m_owner_id)
        Gio::DBus::unown_name(m_owner_id);
    if (m_connection && m_object_id)
        m_connection->unregister_object(m_object_id);
    for (const auto& action : m_menu_actions)
        g_signal_handlers_disconnect_by_data(action.first, this);
    if (m_menu_server)
        g_object_unref(m_menu_server);
    if (m_menu_root)
        g_object_unref(m_menu_root);
}

// ---- the exported item

void SniTray::on_bus_acquired(const Glib::RefPtr<Gio::DBus::Connection>& connection)
{
    m_connection = connection;
    // The registration keeps a pointer to the table, not a copy.
    m_vtable = std::make_unique<Gio::DBus::InterfaceVTable>(
        [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&, const Glib::ustring&,
               const Glib::ustring&, const Glib::ustring& method, const Glib::VariantContainerBase& parameters,
               const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation) {
            on_method_call(method, parameters, invocation);
        },
        [this](Glib::VariantBase& value, const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&,
               const Glib::ustring&, const Glib::ustring&, const Glib::ustring& name) {
            on_get_property(value, name);
        });
    m_object_id = connection->register_object(object_path, m_node->lookup_interface(kItemInterface), *m_vtable);
    // A change of any bus name may be a host going away without the watcher
    // saying so (the Haskell watcher only turns its property false).
    m_name_changes_id = connection->signal_subscribe(
        [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&, const Glib::ustring&,
               const Glib::ustring&, const Glib::ustring&, const Glib::VariantContainerBase&) {
            if (m_registered)
                reread_host_registered_soon();
        },
        "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus");
    m_watch_id = Gio::DBus::watch_name(
        connection, kWatcherName,
        [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&, const Glib::ustring& owner) {
            on_watcher_appeared(owner);
        },
        [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&) { on_watcher_vanished(); });
}

void SniTray::on_name_acquired()
{
    // The name and the watcher may come in either order. Both sides call register_with_watcher(),
    // which does nothing until the second of them has arrived.
    m_name_owned = true;
    register_with_watcher();
}

void SniTray::on_method_call(const Glib::ustring& method, const Glib::VariantContainerBase& parameters,
                             const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation)
{
    invocation->return_value(Glib::VariantContainerBase());
    if (method == "Activate" || method == "SecondaryActivate")
        m_show_hide.emit();
    // A host calls ContextMenu when it draws no menu of its own from the
    // Menu property (swaybar): the menu then is Nimbrel's to show.
    if (method == "ContextMenu") {
        Glib::Variant<gint32> x, y;
        parameters.get_child(x, 0);
        parameters.get_child(y, 1);
        m_context_menu.emit(x.get(), y.get());
    }
    // Scroll means nothing to a sync icon.
}

void SniTray::on_get_property(Glib::VariantBase& value, const Glib::ustring& name)
{
    const TrayLook& look = m_sent;
    if (name == "Category")
        value = Glib::Variant<Glib::ustring>::create("ApplicationStatus");
    else if (name == "Id")
        value = Glib::Variant<Glib::ustring>::create(kItemId);
    else if (name == "Title")
        value = Glib::Variant<Glib::ustring>::create(kTitle);
    else if (name == "Status")
        value = Glib::Variant<Glib::ustring>::create(look.status);
    else if (name == "WindowId")
        value = Glib::Variant<gint32>::create(0);
    else if (name == "IconName" || name == "AttentionIconName") {
        // Name and pixels never both answer: a host given both may keep
        // drawing the picture of the other after NewIcon, and one given a
        // name its theme lacks (waybar) draws "image-missing" rather than
        // the pixels.
        if (!m_theme_icons)
            throw Gio::DBus::Error(Gio::DBus::Error::INVALID_ARGS, "The icon is given by its pixels");
        value = Glib::Variant<Glib::ustring>::create(name == "IconName" ? look.icon_name : kAttentionIcon);
    } else if (name == "IconPixmap" || name == "AttentionIconPixmap") {
        if (m_theme_icons)
            throw Gio::DBus::Error(Gio::DBus::Error::INVALID_ARGS, "The icon is given by name");
        value = icon_pixmap(name == "IconPixmap" ? look.icon_name : kAttentionIcon);
    } else if (name == "IconThemePath") {
        // Where the names are found: a tray whose own data directories
        // lack Nimbrel's prefix (a panel started with another environment,
        // a program installed under /opt) finds them all the same instead
        // of drawing its "image-missing" picture. The folder of the files
        // themselves, for a prefix may have no hicolor index to go by.
        value = Glib::Variant<Glib::ustring>::create(m_icon_theme_path);
    } else if (name == "OverlayIconName") {
        // The state is the whole picture: nothing is laid over it.
        value = Glib::Variant<Glib::ustring>::create("");
    } else if (name == "OverlayIconPixmap") {
        value = take(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0));
    } else if (name == "ToolTip")
        value = tool_tip();
    else if (name == "ItemIsMenu")
        // A click shows or hides the window, the menu is on the other
        // button: hosts that let the item choose (Xfce's Status Tray) then
        // send Activate. GNOME's extension does not ask; it opens the menu
        // on a click and activates on a double click.
        value = Glib::Variant<bool>::create(false);
    else if (name == "Menu")
        value = take(g_variant_new_object_path(menu_path));
    else
        throw Gio::DBus::Error(Gio::DBus::Error::UNKNOWN_PROPERTY, "No property " + name);
}

Glib::VariantBase SniTray::icon_pixmap(const std::string& icon_name)
{
    // The pixmaps of an icon name are built on first use and kept. A size for which tray_pixmap()
    // returns nothing is left out, so the array may hold fewer entries than there are sizes.
    auto found = m_pixmaps.find(icon_name);
    if (found != m_pixmaps.end())
        return found->second;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (int size : tray_pixmap_sizes()) {
        if (auto pixbuf = tray_pixmap(icon_name, size))
            add_pixmap(&builder, pixbuf);
    }
    return m_pixmaps[icon_name] = take(g_variant_builder_end(&builder));
}

Glib::VariantBase SniTray::tool_tip() const
{
    GVariantBuilder no_pixmaps;
    // An empty array still needs its element type, which the builder gets here. g_variant_new()
    // below ends the builder itself, so there is no separate call for it.
    g_variant_builder_init(&no_pixmaps, G_VARIANT_TYPE("a(iiay)"));
    const std::string icon = m_theme_icons ? m_sent.icon_name : "";
    const std::string body = m_sent.tooltip_text();
    return take(g_variant_new("(sa(iiay)ss)", icon.c_str(), &no_pixmaps, kTitle, body.c_str()));
}

void SniTray::emit(const char* signal, const Glib::VariantContainerBase& parameters)
{
    // Nothing is sent before the object is exported. Such a change is not lost: it is already in
    // m_sent, where a host finds it when it reads the properties.
    if (!m_connection || !m_object_id)
        return;
    try {
        m_connection->emit_signal(object_path, kItemInterface, signal, "", parameters);
    } catch (const Glib::Error&) {
        // The bus is gone; nothing draws the icon any more.
    }
}

// ---- the menu

void SniTray::build_menu()
{
    m_menu_root = dbusmenu_menuitem_new();
    fill_menu(m_wanted);
    m_menu_server = dbusmenu_server_new(menu_path);
    dbusmenu_server_set_root(m_menu_server, m_menu_root);
}

// One account: its state, Show/Hide, its Pause and its folder. Several: a
// section each (state line, the warning of its space while there is one,
// Pause/Resume, Open Sync Folder), then Show/Hide.
// The common entries follow either way.
void SniTray::fill_menu(const TrayLook& look)
{
    m_menu_actions.clear();
    m_account_items.clear();
    m_state_item = m_pause_item = nullptr;
    if (look.accounts.empty()) {
        m_state_item = add_menu_item(look.summary.c_str(), nullptr);
        dbusmenu_menuitem_property_set_bool(m_state_item, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
        add_menu_item(nullptr, nullptr);
        add_menu_item(_("Show/Hide"), "show-hide");
        m_pause_item = add_menu_item(look.pause_label.c_str(), "sync");
        add_menu_item(_("Open Sync Folder"), "open-folder");
    } else {
        for (const auto& account : look.accounts) {
            AccountItems items{add_menu_item(account.line.c_str(), nullptr), nullptr, nullptr};
            dbusmenu_menuitem_property_set_bool(items.state, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
            if (!account.quota_warning.empty()) {
                items.quota_warning = add_menu_item(account.quota_warning.c_str(), nullptr);
                dbusmenu_menuitem_property_set_bool(items.quota_warning, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
            }
            items.pause = add_menu_item(account.pause_label.c_str(), ("sync" + account.action_suffix).c_str());
            add_menu_item(_("Open Sync Folder"), ("open-folder" + account.action_suffix).c_str());
            add_menu_item(nullptr, nullptr);
            m_account_items.push_back(items);
        }
        add_menu_item(_("Show/Hide"), "show-hide");
        // With one account the menu stays as it always was; the window's
        // File menu adds the second.
        add_menu_item(_("Add Account…"), "add-account");
    }
    // TRANSLATORS: the tray menu's item that opens the Preferences window.
    add_menu_item(C_("tray menu", "Preferences"), "preferences");
    add_menu_item(nullptr, nullptr);
    // TRANSLATORS: the tray menu's item that opens the About dialog.
    add_menu_item(C_("tray menu", "About"), "about");
    add_menu_item(_("Exit"), "quit");
    set_actions(m_actions);
}

bool SniTray::same_sections(const TrayLook& a, const TrayLook& b)
{
    if (a.accounts.size() != b.accounts.size())
        return false;
    for (std::size_t i = 0; i < a.accounts.size(); ++i)
        if (a.accounts[i].action_suffix != b.accounts[i].action_suffix ||
            a.accounts[i].quota_warning.empty() != b.accounts[i].quota_warning.empty())
            return false;
    return true;
}

void SniTray::rebuild_menu(const TrayLook& look)
{
    GList* children = dbusmenu_menuitem_take_children(m_menu_root);
    g_list_free_full(children, g_object_unref);
    fill_menu(look);
}

// A null label makes a separator.
DbusmenuMenuitem* SniTray::add_menu_item(const char* label, const char* action)
{
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (label)
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label);
    else
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    dbusmenu_menuitem_child_append(m_menu_root, item);
    g_object_unref(item);
    if (action) {
        m_menu_actions[item] = action;
        // Greyed until the actions say otherwise.
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&SniTray::on_menu_item_activated),
                         this);
    }
    return item;
}

void SniTray::on_menu_item_activated(DbusmenuMenuitem* item, unsigned, void* self)
{
    auto* tray = static_cast<SniTray*>(self);
    auto found = tray->m_menu_actions.find(item);
    if (found != tray->m_menu_actions.end() && tray->m_actions && tray->m_actions->has_action(found->second))
        tray->m_actions->activate_action(found->second);
}

void SniTray::set_actions(const Glib::RefPtr<Gio::ActionGroup>& actions)
{
    m_action_enabled_changed.disconnect();
    m_actions = actions;
    for (const auto& [item, action] : m_menu_actions)
        show_action_enabled(action, m_actions && m_actions->has_action(action) && m_actions->get_action_enabled(action));
    if (m_actions)
        m_action_enabled_changed =
            m_actions->signal_action_enabled_changed().connect(sigc::mem_fun(*this, &SniTray::show_action_enabled));
}

void SniTray::show_action_enabled(const Glib::ustring& action, bool enabled)
{
    for (const auto& [item, name] : m_menu_actions)
        if (name == action.raw())
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
}

// ---- the watcher

void SniTray::on_watcher_appeared(const Glib::ustring& owner)
{
    // Everything known about an earlier watcher is dropped, including its attempts, so a restarted
    // watcher gets the full number of registration tries.
    unsubscribe_watcher();
    m_watcher_owner = owner;
    m_registered = false;
    m_host_registered = false;
    m_register_attempts = 0;
    // Listening to the owner's unique name keeps out signals from any other process. Interface and
    // member are left open, and on_watcher_signal() sorts the members out.
    m_watcher_signals_id = m_connection->signal_subscribe(
        [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&, const Glib::ustring&,
               const Glib::ustring&, const Glib::ustring& member, const Glib::VariantContainerBase& parameters) {
            on_watcher_signal(member, parameters);
        },
        owner, "", "", kWatcherPath);
    register_with_watcher();
}

void SniTray::on_watcher_vanished()
{
    unsubscribe_watcher();
    m_watcher_owner.clear();
    m_registered = false;
    m_host_registered = false;
    m_retry.disconnect();
    // A missing watcher is an answer as well, so listeners hear about it instead of waiting on.
    settle();
}

void SniTray::unsubscribe_watcher()
{
    if (m_connection && m_watcher_signals_id)
        m_connection->signal_unsubscribe(m_watcher_signals_id);
    // With the id back at zero a repeated call does nothing; the destructor may follow
    // on_watcher_vanished().
    m_watcher_signals_id = 0;
}

void SniTray::on_watcher_signal(const Glib::ustring& member, const Glib::VariantContainerBase& parameters)
{
    if (member == "StatusNotifierHostRegistered") {
        set_host_registered(true);
    } else if (member == "StatusNotifierHostUnregistered") {
        // Another host may still be there: the property says.
        read_host_registered();
    } else if (member == "PropertiesChanged" && parameters.get_n_children() == 3) {
        // The signal carries the interface name, the changed values and the names of invalidated
        // properties, hence the three children. Changes to other interfaces at this path are
        // ignored.
        Glib::Variant<Glib::ustring> interface;
        parameters.get_child(interface, 0);
        if (interface.get() != kWatcherInterface)
            return;
        GVariant* changed = g_variant_get_child_value(const_cast<GVariant*>(parameters.gobj()), 1);
        gboolean host = FALSE;
        // Succeeds only if the property is listed with a boolean value. If it is absent or merely
        // invalidated, the watcher is asked for it below.
        const bool told = g_variant_lookup(changed, kHostProperty, "b", &host);
        g_variant_unref(changed);
        if (told)
            set_host_registered(host);
        else
            read_host_registered();
    }
}

void SniTray::register_with_watcher()
{
    // The callers are the name callback, the watcher callback and the retry timer, and any of them
    // may come too early or too late. A retry that fires after the watcher has gone ends here.
    if (!m_name_owned || m_watcher_owner.empty() || m_registered)
        return;
    ++m_register_attempts;
    // The reply comes later from the main loop. The weak pointer tells whether the tray still
    // exists by then, and the copied owner whether the watcher is still the one that was asked.
    std::weak_ptr<SniTray*> alive = m_alive;
    const std::string watcher = m_watcher_owner;
    m_connection->call(
        kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(m_bus_name)),
        [alive, watcher](const Glib::RefPtr<Gio::AsyncResult>& result) {
            auto self = alive.lock();
            if (!self)
                return;
            SniTray& tray = **self;
            try {
                tray.m_connection->call_finish(result);
            } catch (const Glib::Error&) {
                // A failure from an earlier watcher must not start a retry, since the appearance
                // of the new one has already begun a registration of its own.
                if (watcher != tray.m_watcher_owner)
                    return;
                if (tray.m_register_attempts < kRegisterAttempts) {
                    tray.m_retry = Glib::signal_timeout().connect(
                        [&tray] {
                            tray.register_with_watcher();
                            return false;
                        },
                        kRegisterRetryMs);
                    return;
                }
                // After the last attempt m_registered is still false; settling now tells listeners
                // so instead of leaving them without an answer.
                tray.settle();
                return;
            }
            if (watcher != tray.m_watcher_owner)
                return;
            // Being registered does not yet mean being drawn, as that takes a host. The read that
            // follows settles the matter when its reply arrives.
            tray.m_registered = true;
            tray.read_host_registered();
        },
        watcher);
}

void SniTray::read_host_registered()
{
    if (m_watcher_owner.empty())
        return;
    std::weak_ptr<SniTray*> alive = m_alive;
    const std::string watcher = m_watcher_owner;
    m_connection->call(
        kWatcherPath, kPropertiesInterface, "Get",
        Glib::VariantContainerBase::create_tuple({Glib::Variant<Glib::ustring>::create(kWatcherInterface),
                                                  Glib::Variant<Glib::ustring>::create(kHostProperty)}),
        [alive, watcher](const Glib::RefPtr<Gio::AsyncResult>& result) {
            auto self = alive.lock();
            // A late answer from a previous watcher is dropped so that it cannot overwrite what
            // the present one says.
            if (!self || watcher != (*self)->m_watcher_owner)
                return;
            SniTray& tray = **self;
            // Stays false unless a proper boolean arrives, so an error reply or an odd type counts
            // as no host.
            bool host = false;
            try {
                auto reply = tray.m_connection->call_finish(result);
                // The reply is a tuple holding the value boxed in a variant; the box has to be
                // opened before its type can be tested.
                Glib::Variant<Glib::VariantBase> boxed;
                reply.get_child(boxed, 0);
                const Glib::VariantBase inner = boxed.get();
                host = inner.is_of_type(Glib::VARIANT_TYPE_BOOL) &&
                       Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(inner).get();
            } catch (const Glib::Error&) {
                // A watcher that cannot say has no host worth trusting.
            } catch (const std::bad_cast&) {
            }
            tray.set_host_registered(host);
        },
        watcher);
}

void SniTray::reread_host_registered_soon()
{
    // The first change starts the timer and later ones join it: changes at 0, 30 and 80 ms cause
    // one read at 100 ms, and one at 120 ms starts a new timer.
    if (m_reread.connected())
        return;
    m_reread = Glib::signal_timeout().connect(
        [this] {
            read_host_registered();
            return false;
        },
        kRereadDelayMs);
}

void SniTray::set_host_registered(bool registered)
{
    m_host_registered = registered;
    // Runs even if the value is the same as before, because the first answer has to be announced
    // whatever it is.
    settle();
}

void SniTray::settle()
{
    m_settled = true;
    announce_if_shown_changed();
}

void SniTray::announce_if_shown_changed()
{
    // The first outcome is announced even if nothing is shown; after that only a change is.
    if (m_announced_settled && m_announced_shown == shown())
        return;
    // Both fields are written before the signal goes out, so a listener that leads back here does
    // not set off the same announcement again.
    m_announced_settled = true;
    m_announced_shown = shown();
    m_shown_changed.emit();
}

// ---- changes

void SniTray::set_state(const SyncState& state)
{
    // Progress counts and output change the look of nothing: stop before
    // the look is even worked out.
    if (m_have_state && same_tray_look(state, m_state))
        return;
    m_have_state = true;
    m_state = state;
    if (m_accounts.size() > 1)
        return;
    TrayLook look = tray_look(state, std::time(nullptr));
    if (look == m_wanted)
        return;
    m_wanted = std::move(look);
    schedule_push();
}

void SniTray::set_accounts(const std::vector<TrayAccount>& accounts)
{
    m_accounts = accounts;
    TrayLook look = accounts.size() > 1 ? tray_look(accounts, std::time(nullptr)) : tray_look(m_state, std::time(nullptr));
    if (look == m_wanted)
        return;
    m_wanted = std::move(look);
    schedule_push();
}

void SniTray::schedule_push()
{
    // The timer already running will send whatever m_wanted holds when it fires, so intermediate
    // looks are skipped and the last one gets through.
    if (m_push_timer.connected())
        return;
    const auto since = std::chrono::steady_clock::now() - m_last_push;
    if (since >= kPushInterval) {
        push_look();
        return;
    }
    // The conversion cuts off fractions, so one millisecond is added below to keep the full
    // interval: with 49.6 ms left, 49 + 1 gives a timer of 50 ms.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPushInterval - since);
    m_push_timer = Glib::signal_timeout().connect(
        [this] {
            push_look();
            return false;
        },
        static_cast<unsigned>(wait.count()) + 1);
}

void SniTray::push_look()
{
    m_last_push = std::chrono::steady_clock::now();
    const TrayLook before = m_sent;
    m_sent = m_wanted;
    if (!same_sections(m_sent, before)) {
        rebuild_menu(m_sent);
    } else if (m_sent.accounts.empty()) {
        if (m_sent.summary != before.summary)
            dbusmenu_menuitem_property_set(m_state_item, DBUSMENU_MENUITEM_PROP_LABEL, m_sent.summary.c_str());
        if (m_sent.pause_label != before.pause_label)
            dbusmenu_menuitem_property_set(m_pause_item, DBUSMENU_MENUITEM_PROP_LABEL, m_sent.pause_label.c_str());
    } else {
        for (std::size_t i = 0; i < m_sent.accounts.size(); ++i) {
            const AccountLook& now = m_sent.accounts[i];
            if (now.line != before.accounts[i].line)
                dbusmenu_menuitem_property_set(m_account_items[i].state, DBUSMENU_MENUITEM_PROP_LABEL,
                                               now.line.c_str());
            if (now.pause_label != before.accounts[i].pause_label)
                dbusmenu_menuitem_property_set(m_account_items[i].pause, DBUSMENU_MENUITEM_PROP_LABEL,
                                               now.pause_label.c_str());
            if (now.quota_warning != before.accounts[i].quota_warning && m_account_items[i].quota_warning)
                dbusmenu_menuitem_property_set(m_account_items[i].quota_warning, DBUSMENU_MENUITEM_PROP_LABEL,
                                               now.quota_warning.c_str());
        }
    }
    if (m_sent.icon_name != before.icon_name) {
        emit("NewIcon");
        // Hosts have been seen to draw the previous picture after NewIcon
        // when its answer crossed their redraw; told once more a moment
        // later, they read it again.
        m_icon_reminder.disconnect();
        m_icon_reminder = Glib::signal_timeout().connect(
            [this] {
                emit("NewIcon");
                return false;
            },
            kIconReminderMs);
    }
    if (m_sent.status != before.status)
        emit("NewStatus", Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(m_sent.status)));
    const bool tooltip_icon_changed = m_theme_icons && m_sent.icon_name != before.icon_name;
    if (m_sent.tooltip_text() != before.tooltip_text() || tooltip_icon_changed)
        emit("NewToolTip");
}

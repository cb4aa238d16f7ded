#pragma once

// What the StatusNotifierItem tests share: the test watcher and other child
// processes, and a D-Bus client connection of the test's own that reads and
// drives the item as a tray host would.
#include "support/test_support.h"

#include <giomm/dbusaddress.h>
#include <giomm/dbusconnection.h>
#include <glibmm/spawn.h>
#include <glibmm/variant.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sni_support {

// Generous: the suite runs many sanitized programs at once.
constexpr int kLongWaitMs = 30000;

inline std::string source_path(const std::string& relative)
{
    const char* dir = std::getenv("NIMBREL_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/" + relative;
}

// A child process ended (SIGTERM) with the object.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        Glib::spawn_async("", argv, Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD,
                          Glib::SlotSpawnChildSetup(), &m_pid);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void stop()
    {
        if (!m_pid)
            return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        Glib::spawn_close_pid(m_pid);
        m_pid = 0;
    }
    Glib::Pid pid() const { return m_pid; }

private:
    Glib::Pid m_pid = 0;
};

// glibmm's Address::get_for_bus_sync keeps GLib's string for ever.
inline std::string session_bus_address()
{
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string text = address ? address : "";
    g_free(address);
    return text;
}

// The test's own connection to the session bus: calls to the item in this
// very process must not block the main loop that answers them, so every
// call runs the loop until its reply.
class Client {
public:
    Client()
        : m_connection(Gio::DBus::Connection::create_for_address_sync(
              session_bus_address(),
              Gio::DBus::CONNECTION_FLAGS_AUTHENTICATION_CLIENT | Gio::DBus::CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION))
    {
    }

    // The reply, or nothing with `error` set.
    std::optional<Glib::VariantContainerBase> call(const std::string& name, const std::string& path,
                                                   const std::string& interface, const std::string& method,
                                                   const Glib::VariantContainerBase& parameters = {},
                                                   std::string* error = nullptr)
    {
        bool done = false;
        std::optional<Glib::VariantContainerBase> reply;
        m_connection->call(path, interface, method, parameters,
                           [&](const Glib::RefPtr<Gio::AsyncResult>& result) {
                               try {
                                   reply = m_connection->call_finish(result);
                               } catch (const Glib::Error& e) {
                                   if (error)
                                       *error = e.what();
                               }
                               done = true;
                           },
                           name);
        test_support::run_main_loop_until([&] { return done; }, kLongWaitMs);
        return reply;
    }

    // A property's value, or nothing with `error` set.
    std::optional<Glib::VariantBase> property(const std::string& name, const std::string& path,
                                              const std::string& interface, const std::string& property,
                                              std::string* error = nullptr)
    {
        auto reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                          Glib::VariantContainerBase::create_tuple({Glib::Variant<Glib::ustring>::create(interface),
                                                                    Glib::Variant<Glib::ustring>::create(property)}),
                          error);
        if (!reply)
            return std::nullopt;
        Glib::Variant<Glib::VariantBase> boxed;
        reply->get_child(boxed, 0);
        return boxed.get();
    }

    bool has_owner(const std::string& name)
    {
        auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(name)));
        if (!reply)
            return false;
        Glib::Variant<bool> owned;
        reply->get_child(owned, 0);
        return owned.get();
    }

    // Counts the signals `sender` sends on `interface`, by name, from now on.
    void count_signals(const std::string& sender, const std::string& interface)
    {
        // Matched by the unique name: a well-known one is resolved by the
        // client library in the background, and signals sent meanwhile are lost.
        const std::string owner = name_owner(sender);
        m_connection->signal_subscribe(
            [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&, const Glib::ustring&,
                   const Glib::ustring&, const Glib::ustring& member, const Glib::VariantContainerBase&) {
                ++m_signals[member];
            },
            owner, interface);
        // The bus handles a connection's messages in order: once this call
        // is answered, the subscription is in place.
        name_owner(sender);
    }
    std::string name_owner(const std::string& name)
    {
        auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                          Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(name)));
        if (!reply)
            return {};
        Glib::Variant<Glib::ustring> owner;
        reply->get_child(owner, 0);
        return owner.get();
    }
    int signals(const std::string& member) { return m_signals[member]; }

private:
    // giomm's Address::get_for_bus_sync never frees the string GIO hands it.
    static std::string session_bus_address()
    {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            const std::string message = error ? error->message : "no session bus";
            g_clear_error(&error);
            throw std::runtime_error(message);
        }
        std::string result(address);
        g_free(address);
        return result;
    }

    Glib::RefPtr<Gio::DBus::Connection> m_connection;
    std::map<std::string, int> m_signals;
};

inline std::string string_of(const std::optional<Glib::VariantBase>& value)
{
    if (!value || !value->is_of_type(Glib::VARIANT_TYPE_STRING))
        return "<no string>";
    return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(*value).get();
}

// One entry of a dbusmenu layout.
struct MenuEntry {
    int id = 0;
    std::string label;  // empty for a separator
    bool separator = false;
    bool enabled = true;
};

// The top-level entries of the menu exported at `path` by `name`, as GetLayout gives them.
inline std::vector<MenuEntry> menu_entries(Client& client, const std::string& name, const std::string& path)
{
    auto reply = client.call(name, path, "com.canonical.dbusmenu", "GetLayout",
                             Glib::VariantContainerBase(g_variant_new("(iias)", 0, -1, nullptr)));
    std::vector<MenuEntry> entries;
    if (!reply)
        return entries;
    GVariant* layout = g_variant_get_child_value(const_cast<GVariant*>(reply->gobj()), 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* props = g_variant_get_child_value(child, 1);
        MenuEntry entry;
        g_variant_get_child(child, 0, "i", &entry.id);
        const char* text = nullptr;
        if (g_variant_lookup(props, "label", "&s", &text))
            entry.label = text;
        if (g_variant_lookup(props, "type", "&s", &text))
            entry.separator = std::string(text) == "separator";
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &enabled))
            entry.enabled = enabled;
        entries.push_back(entry);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    return entries;
}

inline bool click_menu_entry(Client& client, const std::string& name, const std::string& path, int id)
{
    return client
        .call(name, path, "com.canonical.dbusmenu", "Event",
              Glib::VariantContainerBase(g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)))
        .has_value();
}

}  // namespace sni_support

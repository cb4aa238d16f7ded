/*
 * Follows one systemd user unit over the session bus and stops it on request. Calls to systemd are
 * asynchronous: check() obtains the bus, asks for the unit's object path, then for its
 * ActiveState, and answers through a callback. On the way it subscribes to signals, so later
 * changes arrive unasked; all of them end in set_running(), which keeps the last known state and
 * emits only when it changes. stop_service() waits for systemd's job to end and then reads the
 * state again, so its verdict rests on the unit itself. The destructor cancels open calls and
 * removes the subscriptions.
 */
#include "core/client_service.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

constexpr const char* kSystemdName = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
// Serves twice: Get reads ActiveState once, PropertiesChanged reports it from then on.
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// systemd answers within milliseconds; a hung manager must not keep the
// program from ever deciding.
constexpr int kCallTimeoutMs = 5000;
// Without NO_AUTO_START a session without systemd would have the bus try to
// start it, and the answer would wait for that.
constexpr Gio::DBus::CallFlags kCallFlags = Gio::DBus::CALL_FLAGS_NO_AUTO_START;

using AsyncResult = Glib::RefPtr<Gio::AsyncResult>;

// D-Bus arguments travel as one tuple, even a single one: one string gives "(s)", two give "(ss)".
Glib::VariantContainerBase strings_tuple(const std::vector<Glib::ustring>& values)
{
    std::vector<Glib::VariantBase> children;
    for (const auto& value : values)
        children.push_back(Glib::Variant<Glib::ustring>::create(value));
    return Glib::VariantContainerBase::create_tuple(children);
}

// The GVariant under a glibmm wrapper; glibmm's accessors of a container
// are not const.
GVariant* raw(const Glib::VariantBase& value) { return const_cast<GVariant*>(value.gobj()); }

// The string (or object path) at `index` of a reply or signal tuple, looking
// through one variant box; "" when it is not one.
std::string string_child(const Glib::VariantContainerBase& tuple, gsize index)
{
    GVariant* container = raw(tuple);
    if (!container || !g_variant_is_container(container) || g_variant_n_children(container) <= index)
        return {};
    // The child comes with a reference of its own, as does the content of a variant box, so each
    // is released once: the box when it is opened, the value at the end.
    GVariant* value = g_variant_get_child_value(container, index);
    // Get answers "(v)", with the string inside a box, while GetUnit answers "(o)", with the path
    // directly; opening the box lets one function read both.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

// One StopUnit: its job, and the jobs systemd reported ended before the
// reply named ours.
struct PendingStop {
    ClientService::StopSlot done;
    // Empty until the StopUnit reply has been read.
    std::string job;
    std::map<std::string, std::string> ended_jobs;  // job path -> result
    guint subscription = 0;
    // Set by the first outcome, so that `done` is called once however many signals or errors
    // follow.
    bool finished = false;
};

// systemd sends a unit's changes only to clients that asked with Subscribe;
// a session bus without systemd answers with an error, which is fine.
void ask_systemd_for_signals(const Glib::RefPtr<Gio::DBus::Connection>& bus)
{
    // The callback holds the connection and nothing of the service, so it may run after the
    // service is gone and needs no cancellable.
    bus->call(
        kManagerPath, kManagerInterface, "Subscribe", Glib::VariantContainerBase(),
        [bus](AsyncResult& result) {
            try {
                bus->call_finish(result);
            } catch (const Glib::Error&) {
            }
        },
        kSystemdName, kCallTimeoutMs, kCallFlags);
}

}  // namespace

// The account "work" gives "onedrive-work.service"; an empty account gives the plain unit.
std::string ClientService::unit_name_of(const std::string& account)
{
    return account.empty() ? std::string(unit_name) : "onedrive-" + account + ".service";
}

// Leaves the bus unset; with_bus() fetches it on first use.
ClientService::ClientService(const std::string& account) : m_unit(unit_name_of(account)) {}

// With a connection given, with_bus() skips the lookup and goes straight to the work.
ClientService::ClientService(const Glib::RefPtr<Gio::DBus::Connection>& bus, const std::string& account)
    : m_unit(unit_name_of(account)), m_bus(bus)
{
}

ClientService::~ClientService()
{
    // The connection is shared and may outlive this object, so its calls and subscriptions have to
    // be ended here explicitly.
    m_cancellable->cancel();
    unsubscribe_all();
}

// Every other word means not running, among them "inactive", "failed" and the empty string that
// string_child() gives for an unexpected reply. "deactivating" still counts because the unit has
// not finished stopping.
bool ClientService::state_is_running(const std::string& active_state)
{
    // "activating" covers systemd's wait before a restart (Restart=on-failure):
    // the client is gone for a moment only.
    return active_state == "active" || active_state == "reloading" || active_state == "activating" ||
           active_state == "deactivating";
}

// Runs `then` once it is settled whether there is a bus. It also runs when there is none, so
// `then` must test m_bus itself. A failed lookup is remembered and not tried again.
void ClientService::with_bus(std::function<void()> then)
{
    if (m_bus || m_bus_failed) {
        then();
        return;
    }
    m_waiting_for_bus.push_back(std::move(then));
    // The first waiter starts the lookup; those that come while it is under way only join the
    // queue.
    if (m_waiting_for_bus.size() > 1)
        return;
    Gio::DBus::Connection::get(
        Gio::DBus::BUS_TYPE_SESSION,
        sigc::track_obj(
            [this](AsyncResult& result) {
                try {
                    m_bus = Gio::DBus::Connection::get_finish(result);
                } catch (const Glib::Error&) {
                    m_bus_failed = true;
                }
                // Moved out before the callbacks run, so the loop walks a list they cannot alter.
                // A moved-from vector has no promised content, hence the clear().
                auto waiting = std::move(m_waiting_for_bus);
                m_waiting_for_bus.clear();
                for (auto& then : waiting)
                    then();
            },
            *this),
        m_cancellable);
}

void ClientService::check(CheckSlot done)
{
    with_bus([this, done = std::move(done)] { read_state(done); });
}

void ClientService::read_state(CheckSlot done)
{
    // Without a bus the answer is "not running", and `done` is called before this function
    // returns.
    if (!m_bus) {
        set_running(false);
        done(false);
        return;
    }
    m_bus->call(
        kManagerPath, kManagerInterface, "GetUnit", strings_tuple({m_unit}),
        sigc::track_obj(
            [this, done](AsyncResult& result) {
                std::string unit_path;
                try {
                    unit_path = string_child(m_bus->call_finish(result), 0);
                } catch (const Glib::Error&) {
                    // NoSuchUnit (not loaded, so not running) or no systemd at all.
                }
                // An empty path stands for a failed call as well as a reply without a path. The
                // unit cannot be watched then, so its loading is awaited instead.
                if (unit_path.empty()) {
                    follow_unit_appearing();
                    set_running(false);
                    done(false);
                    return;
                }
                // Subscribed before the state is asked for, so a change that happens during the
                // call still arrives as a signal.
                follow_unit(unit_path);
                read_active_state(unit_path, done);
            },
            *this),
        m_cancellable, kSystemdName, kCallTimeoutMs, kCallFlags);
}

void ClientService::read_active_state(const std::string& unit_path, CheckSlot done)
{
    m_bus->call(
        unit_path, kPropertiesInterface, "Get", strings_tuple({kUnitInterface, "ActiveState"}),
        sigc::track_obj(
            [this, done](AsyncResult& result) {
                bool running = false;
                try {
                    running = state_is_running(string_child(m_bus->call_finish(result), 0));
                } catch (const Glib::Error&) {
                    // The unit went away between the two calls.
                }
                // Listeners hear of the change before `done` runs. A failed read leaves `running`
                // false.
                set_running(running);
                done(running);
            },
            *this),
        m_cancellable, kSystemdName, kCallTimeoutMs, kCallFlags);
}

void ClientService::follow_unit(const std::string& unit_path)
{
    // Each check() comes through here, and without this test every one would subscribe and ask
    // systemd for signals again.
    if (unit_path == m_followed_unit_path)
        return;
    // A different path means the old object is no longer the one to watch; keeping its
    // subscription would mix two units' states.
    if (m_properties_subscription)
        m_bus->signal_unsubscribe(m_properties_subscription);
    m_followed_unit_path = unit_path;
    m_properties_subscription = m_bus->signal_subscribe(
        sigc::track_obj(
            [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&, const Glib::ustring&,
                   const Glib::ustring&, const Glib::ustring&, const Glib::VariantContainerBase& parameters) {
                on_unit_properties_changed(parameters);
            },
            *this),
        kSystemdName, kPropertiesInterface, "PropertiesChanged", unit_path, kUnitInterface);
    ask_systemd_for_signals(m_bus);
}

void ClientService::follow_unit_appearing()
{
    // One subscription is enough and stays until the destructor, ready for the next time the unit
    // is loaded.
    if (!m_bus || m_unit_new_subscription)
        return;
    // A unit that is not loaded has no object to watch; systemd announces it
    // when it is loaded (a `systemctl --user start onedrive`, say).
    m_unit_new_subscription = m_bus->signal_subscribe(
        sigc::track_obj(
            [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&, const Glib::ustring&,
                   const Glib::ustring&, const Glib::ustring&, const Glib::VariantContainerBase&) {
                // The unit has an object now, so read_state() finds its path and follow_unit()
                // takes over. Nobody waits for this answer, hence the empty callback.
                read_state([](bool) {});
            },
            *this),
        kSystemdName, kManagerInterface, "UnitNew", kManagerPath, m_unit);
    ask_systemd_for_signals(m_bus);
}

void ClientService::on_unit_properties_changed(const Glib::VariantContainerBase& parameters)
{
    // g_variant_get() below needs exactly this signature, so a signal of another shape is ignored.
    GVariant* signal = raw(parameters);
    if (!signal || !g_variant_is_of_type(signal, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    GVariant* changed = nullptr;
    const gchar** invalidated = nullptr;
    // Ownership follows the format: "@" gives `changed` a reference to release, while "^a&s"
    // allocates only the array, whose strings stay in the signal. That is why g_free() is right
    // for it and g_strfreev() would not be.
    g_variant_get(signal, "(&s@a{sv}^a&s)", nullptr, &changed, &invalidated);
    const gchar* state = nullptr;
    // `state` points into `changed` and must be used before that is released.
    bool state_given = g_variant_lookup(changed, "ActiveState", "&s", &state);
    if (state_given)
        set_running(state_is_running(state));
    // A property may be listed as changed without its new value. ActiveState then has to be
    // fetched, but not when the signal already carried it.
    bool state_invalidated = false;
    for (const gchar** name = invalidated; name && *name; ++name)
        state_invalidated = state_invalidated || g_strcmp0(*name, "ActiveState") == 0;
    g_variant_unref(changed);
    g_free(invalidated);
    if (!state_given && state_invalidated)
        read_active_state(m_followed_unit_path, [](bool) {});
}

// The field is set before the signal goes out, so a handler that asks sees the new state. A step
// from "activating" to "active" emits nothing, as both count as running.
void ClientService::set_running(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    m_running_changed.emit(running);
}

void ClientService::stop_service(StopSlot done)
{
    with_bus([this, done = std::move(done)] {
        if (!m_bus) {
            done(false, "no session bus");
            return;
        }
        // Shared by the callbacks below, which run at different times after this function has
        // returned; the last one to go frees it.
        auto pending = std::make_shared<PendingStop>();
        pending->done = done;
        auto finish = [this, pending](const std::string& error) {
            if (pending->finished)
                return;
            pending->finished = true;
            m_bus->signal_unsubscribe(pending->subscription);
            // Forgotten here so that unsubscribe_all() does not remove the same id a second time.
            m_job_subscriptions.erase(
                std::remove(m_job_subscriptions.begin(), m_job_subscriptions.end(), pending->subscription),
                m_job_subscriptions.end());
            // The unit's state decides success, not the job's result. A job that ended "done" with
            // the unit still active gives false and "the service still runs"; a failed job with
            // the unit down gives true along with the job's error.
            read_state([pending, error](bool running) {
                pending->done(!running, running && error.empty() ? "the service still runs" : error);
            });
        };
        // Called from the signal and from the reply, as either may come first. It does nothing
        // until both the job's path and that job's result are known.
        auto judge_job = [pending, finish] {
            auto ended = pending->ended_jobs.find(pending->job);
            if (ended == pending->ended_jobs.end())
                return;
            finish(ended->second == "done" ? "" : "systemd's job ended with \"" + ended->second + "\"");
        };
        // Subscribed before the call: the job may end before its reply is read.
        pending->subscription = m_bus->signal_subscribe(
            sigc::track_obj(
                [pending, judge_job](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&,
                                     const Glib::ustring&, const Glib::ustring&, const Glib::ustring&,
                                     const Glib::VariantContainerBase& parameters) {
                    // (id, job, unit, result)
                    pending->ended_jobs[string_child(parameters, 1)] = string_child(parameters, 3);
                    // Before the reply, results of all jobs are merely collected, since it is not
                    // yet known which is ours.
                    if (!pending->job.empty())
                        judge_job();
                },
                *this),
            kSystemdName, kManagerInterface, "JobRemoved", kManagerPath);
        // Noted so that the destructor can end the subscription if the stop is still under way.
        m_job_subscriptions.push_back(pending->subscription);
        ask_systemd_for_signals(m_bus);
        m_bus->call(
            kManagerPath, kManagerInterface, "StopUnit", strings_tuple({m_unit, "replace"}),
            sigc::track_obj(
                [this, pending, finish, judge_job](AsyncResult& result) {
                    try {
                        pending->job = string_child(m_bus->call_finish(result), 0);
                    } catch (const Glib::Error& error) {
                        // A refused call has no job to wait for. finish() still reads the state,
                        // so stopping a unit that is not loaded ends as true with systemd's
                        // message.
                        finish(std::string(error.what()));
                        return;
                    }
                    // Catches the job that ended before this reply; otherwise the signal handler
                    // finishes later.
                    judge_job();
                },
                *this),
            m_cancellable, kSystemdName, kCallTimeoutMs, kCallFlags);
    });
}

void ClientService::unsubscribe_all()
{
    if (!m_bus)
        return;
    // An id of 0 means the subscription was never made.
    for (guint id : {m_properties_subscription, m_unit_new_subscription})
        if (id)
            m_bus->signal_unsubscribe(id);
    for (guint id : m_job_subscriptions)
        m_bus->signal_unsubscribe(id);
}

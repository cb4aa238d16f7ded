#include "core/sleep_watch.h"

#include <giomm/cancellable.h>
#include <glibmm/variant.h>

SleepWatch::SleepWatch() : m_cancellable(Gio::Cancellable::create())
{
    // The slot of a trackable: if this object is gone before the bus answers,
    // the answer reaches nothing.
    Gio::DBus::Connection::get(Gio::DBus::BUS_TYPE_SYSTEM, sigc::mem_fun(*this, &SleepWatch::on_bus),
                               m_cancellable);
}

SleepWatch::~SleepWatch()
{
    m_cancellable->cancel();
    if (m_bus && m_subscription)
        m_bus->signal_unsubscribe(m_subscription);
}

void SleepWatch::on_bus(Glib::RefPtr<Gio::AsyncResult>& result)
{
    try {
        m_bus = Gio::DBus::Connection::get_finish(result);
    } catch (const Glib::Error&) {
        // No system bus (a container, a minimal session): nothing tells of
        // sleep here, and nothing is wrong with that.
        return;
    }
    if (!m_bus)
        return;
    // GLib ends the whole program when a message bus connection it made
    // closes; a system bus that restarts must not take the sync tool with it.
    m_bus->set_exit_on_close(false);
    // Only logind's own name: nobody else on the bus can fake a wake-up.
    m_subscription = m_bus->signal_subscribe(sigc::mem_fun(*this, &SleepWatch::on_prepare_for_sleep), logind_name,
                                             logind_manager, prepare_for_sleep, logind_path);
}

void SleepWatch::on_prepare_for_sleep(const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&,
                                      const Glib::ustring&, const Glib::ustring&, const Glib::ustring&,
                                      const Glib::VariantContainerBase& parameters)
{
    if (parameters.get_type_string() != "(b)")
        return;
    Glib::Variant<bool> going_to_sleep;
    parameters.get_child(going_to_sleep, 0);
    if (going_to_sleep.get())
        m_suspending.emit();
    else
        m_resumed.emit();
}

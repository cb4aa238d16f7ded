#include "core/termination_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <glib.h>

namespace {

constexpr int handled_signals[] = {SIGTERM, SIGINT, SIGHUP};

using Delivery = TerminationSignals::Delivery;

gboolean on_signal(gpointer data)
{
    const auto* delivery = static_cast<const Delivery*>(data);
    g_debug("Received signal %d; quitting.", delivery->number);
    delivery->received->emit(delivery->number);
    // Kept: a second signal while the quit is under way changes nothing,
    // and must not end the program before its client has stopped.
    return G_SOURCE_CONTINUE;
}

}  // namespace

TerminationSignals::TerminationSignals()
{
    for (int number : handled_signals) {
        m_deliveries.push_back(std::make_unique<Delivery>(Delivery{&m_received, number}));
        m_sources.push_back(g_unix_signal_add(number, on_signal, m_deliveries.back().get()));
    }
}

TerminationSignals::~TerminationSignals()
{
    for (unsigned int source : m_sources)
        g_source_remove(source);
}

#pragma once

#include <sigc++/signal.h>

#include <memory>
#include <vector>

// SIGTERM (the session's end, systemd, `kill`), SIGINT (Ctrl+C in a
// terminal) and SIGHUP (the terminal gone) turned into a request to quit,
// delivered on the main loop through GLib's Unix signal sources: the program
// then ends as its own Quit does, and its client gets a graceful stop
// instead of running on under init. While an object lives, these signals no
// longer end the program by themselves.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The signal's number; emitted for every one that arrives.
    sigc::signal<void(int)>& signal_received() { return m_received; }

    struct Delivery {
        sigc::signal<void(int)>* received;
        int number;
    };

private:
    std::vector<std::unique_ptr<Delivery>> m_deliveries;
    std::vector<unsigned int> m_sources;
    sigc::signal<void(int)> m_received;
};

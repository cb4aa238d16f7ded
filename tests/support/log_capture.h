#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace test_support {

// The messages the program logs (its own domain) while the object lives, as GLib's writer
// receives them: debug messages too, whatever G_MESSAGES_DEBUG says. Every
// message still goes on to GLib's own writer. Needs install_log_writer()
// (the test mains call it). Captures may be alive at once: each sees every
// message.
class LogCapture {
public:
    struct Message {
        GLogLevelFlags level;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Message> messages() const;
    // One line per message, "DEBUG: text", "MESSAGE: text", "WARNING: text".
    std::string text() const;
    // The warnings only, in the same form.
    std::string warnings() const;
    // How many messages of `level` hold `part`.
    int count(GLogLevelFlags level, const std::string& part) const;
    // How often `part` occurs in text().
    int count(const std::string& part) const;

    void add(const Message& message);

private:
    std::vector<Message> m_messages;
};

// The program's warnings in what GLib's default writer printed (a child
// process's standard error), one "WARNING: text" line each.
std::string warnings_in(const std::string& printed);

// Puts the writer that feeds LogCapture in front of GLib's default one; once
// per process, before anything logs.
void install_log_writer();

}  // namespace test_support

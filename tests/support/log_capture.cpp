/*
 * Copies each log message of the program's own domain into the live LogCapture objects, then hands
 * every message on to GLib's default writer. Captures join a shared list when built and leave it
 * when destroyed, and one mutex guards both that list and the messages they hold. The text and
 * count queries work on the copy that messages() takes, so they search without holding the lock.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace test_support {

namespace {

// Messages come from worker threads too (the token exchange).
std::mutex captures_lock;
std::vector<LogCapture*> captures;

const char* level_name(GLogLevelFlags level)
{
    // The mask drops flag bits such as G_LOG_FLAG_FATAL, which would otherwise match no case.
    switch (level & G_LOG_LEVEL_MASK) {
    case G_LOG_LEVEL_ERROR:
        return "ERROR";
    case G_LOG_LEVEL_CRITICAL:
        return "CRITICAL";
    case G_LOG_LEVEL_WARNING:
        return "WARNING";
    case G_LOG_LEVEL_MESSAGE:
        return "MESSAGE";
    case G_LOG_LEVEL_INFO:
        return "INFO";
    default:
        return "DEBUG";
    }
}

// The first GLIB_DOMAIN field decides; a message without one is not the program's own.
bool is_own(const GLogField* fields, gsize count)
{
    for (gsize i = 0; i < count; ++i)
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            return std::strcmp(static_cast<const char*>(fields[i].value), G_LOG_DOMAIN) == 0;
    return false;
}

GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data)
{
    for (gsize i = 0; i < count && is_own(fields, count); ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") != 0)
            continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        // A negative length means a NUL-terminated value; otherwise the length bounds the copy, as
        // no terminator is promised.
        const LogCapture::Message message{
            GLogLevelFlags(level & G_LOG_LEVEL_MASK),
            fields[i].length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(fields[i].length))};
        std::lock_guard<std::mutex> hold(captures_lock);
        for (LogCapture* capture : captures)
            capture->add(message);
    }
    return g_log_writer_default(level, fields, count, data);
}

}  // namespace

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> hold(captures_lock);
    captures.push_back(this);
}

LogCapture::~LogCapture()
{
    // Waits for a write() in progress, so that no thread adds to a capture already gone.
    std::lock_guard<std::mutex> hold(captures_lock);
    captures.erase(std::find(captures.begin(), captures.end(), this));
}

// Takes no lock: write() already holds captures_lock, which a thread cannot lock twice.
void LogCapture::add(const Message& message) { m_messages.push_back(message); }

std::vector<LogCapture::Message> LogCapture::messages() const
{
    std::lock_guard<std::mutex> hold(captures_lock);
    return m_messages;
}

std::string LogCapture::text() const
{
    std::string lines;
    for (const Message& message : messages())
        lines += std::string(level_name(message.level)) + ": " + message.text + "\n";
    return lines;
}

std::string LogCapture::warnings() const
{
    std::string lines;
    for (const Message& message : messages())
        if (message.level == G_LOG_LEVEL_WARNING)
            lines += "WARNING: " + message.text + "\n";
    return lines;
}

int LogCapture::count(GLogLevelFlags level, const std::string& part) const
{
    int found = 0;
    for (const Message& message : messages())
        found += message.level == level && message.text.find(part) != std::string::npos;
    return found;
}

int LogCapture::count(const std::string& part) const
{
    const std::string all = text();
    int found = 0;
    // Resumes after the whole match, so overlaps are not counted: "aa" occurs twice in "aaaa".
    for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size()))
        ++found;
    return found;
}

std::string warnings_in(const std::string& printed)
{
    // "(program:pid): Nimbrel-WARNING **: 12:00:00.000: text"
    const std::string mark = G_LOG_DOMAIN "-WARNING **: ";
    std::string lines;
    std::size_t start = 0;
    while (start < printed.size()) {
        std::size_t end = printed.find('\n', start);
        if (end == std::string::npos)
            end = printed.size();
        const std::string line = printed.substr(start, end - start);
        // For a last line without a newline this passes the end, which stops the loop.
        start = end + 1;
        const auto at = line.find(mark);
        if (at == std::string::npos)
            continue;
        // The colons inside the time have no blank after them, so the first ": " past the mark
        // ends the time: "12:00:00.000: disk: full" gives "disk: full".
        const auto text = line.find(": ", at + mark.size());
        if (text != std::string::npos)
            lines += "WARNING: " + line.substr(text + 2) + "\n";
    }
    return lines;
}

void install_log_writer() { g_log_set_writer_func(write, nullptr, nullptr); }

}  // namespace test_support

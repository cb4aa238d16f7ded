#pragma once

#include <gio/gio.h>
#include <sigc++/signal.h>
#include <sigc++/trackable.h>

#include <cstddef>
#include <string>

#include "core/entry_table.h"

// Reads a folder's entries for the list: a short folder at once, the rest of
// a long one on a worker thread, which orders them too, so that the window
// is not held up by a hundred thousand entries. The entries come folders
// first, each part ordered by name byte for byte.
class FolderReader : public sigc::trackable {
public:
    FolderReader() = default;
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Reads `path`, up to `read_at_once` entries before returning. True when
    // the reading is over (done or failed); otherwise signal_done follows.
    bool start(const std::string& path, std::size_t read_at_once);
    bool reading() const { return m_enumerator != nullptr; }
    // Why the folder could not be read; empty when it could.
    const std::string& error() const { return m_error; }
    // The entries read, in list order; empty after a failure. The name
    // shown is UTF-8, marked where the name's bytes are not.
    EntryTable take_entries();

    // The reading that start() left to the worker thread is over.
    sigc::signal<void()> signal_done;

private:
    struct Rest;
    // Reads up to `count` entries; false once the folder has no more.
    bool read_some(std::size_t count);
    void read_rest();
    static void read_on_worker(GTask* task, gpointer source, gpointer data, GCancellable* cancellable);
    static void on_rest_read(GObject* source, GAsyncResult* result, gpointer self);
    static void add(EntryTable& read, GFileInfo* info);
    void finish(GError* error);

    GFileEnumerator* m_enumerator = nullptr;
    GCancellable* m_cancellable = nullptr;
    EntryTable m_read;
    bool m_ordered = false;
    std::string m_error;
};

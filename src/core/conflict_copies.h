#pragma once

#include "core/conflict_copy.h"

#include <gio/gio.h>
#include <sigc++/signal.h>

#include <memory>
#include <string>
#include <vector>

// The conflict copies the client left in the sync folder, each beside its
// original, and the three ways to settle one. Whatever is removed goes to the
// desktop trash (Gio's), never unlinked, and no name that exists is ever
// written over: a step that would do either fails and says why.
class ConflictCopies {
public:
    struct Copy {
        std::string path;           // the copy
        std::string original_path;  // beside it; it may be gone
        ConflictCopy::Naming naming = ConflictCopy::Naming::SafeBackup;
        long long modified_unix = 0;
    };
    enum class Resolution {
        KeepThisCopy,  // the copy takes the original's name; the original goes to the trash
        KeepTheOther,  // the copy goes to the trash
        KeepBoth,      // the copy is renamed to "NAME (conflict DATE TIME).EXT"
    };
    struct Outcome {
        bool ok = false;
        std::string error;  // for people, when not ok
        // Where the kept copy is now (KeepThisCopy, KeepBoth).
        std::string kept_path;
    };

    // `host` is this machine's name, as the client puts it into the older naming.
    explicit ConflictCopies(std::string root, std::string host);
    ~ConflictCopies();
    ConflictCopies(const ConflictCopies&) = delete;
    ConflictCopies& operator=(const ConflictCopies&) = delete;

    // Another sync folder: the list is emptied (a scan under way is
    // dropped) and signal_changed follows; an empty root lists nothing.
    void set_root(std::string root);
    const std::string& root() const { return m_root; }

    // Walks the folder tree on a worker thread (a sync folder may hold many
    // thousands of entries); signal_changed follows on the main loop. A scan
    // started again replaces the one under way.
    void scan();
    bool scanning() const { return m_cancellable != nullptr; }
    const std::vector<Copy>& copies() const { return m_copies; }
    // The list was read anew, or an entry was settled.
    sigc::signal<void()> signal_changed;

    // Settles `copy`, at once (each step is one rename or one move to the
    // trash); on success the copy leaves the list and signal_changed follows.
    Outcome resolve(const Copy& copy, Resolution how);

    // The walk itself, without threads: copies below `root`, by path. Symbolic
    // links are not followed. An original of the older naming must exist: a
    // name like "notes-laptop.txt" is a copy only beside "notes.txt".
    static std::vector<Copy> find(const std::string& root, const std::string& host, GCancellable* cancellable);

private:
    static void run_scan(GTask* task, gpointer source, gpointer job, GCancellable* cancellable);
    static void on_scanned(GObject* source, GAsyncResult* result, gpointer data);
    void forget(const Copy& copy);

    std::string m_root;
    std::string m_host;
    std::vector<Copy> m_copies;
    GCancellable* m_cancellable = nullptr;
    // A scan that ends after this object has gone finds it expired.
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);
};

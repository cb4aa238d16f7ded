#include "core/conflict_copies.h"

#include <giomm/file.h>
#include <giomm/fileenumerator.h>
#include <giomm/fileinfo.h>
#include <glib/gi18n.h>
#include <glibmm/error.h>
#include <glibmm/ustring.h>
#include <malloc.h>

#include <algorithm>
#include <utility>

namespace {

constexpr char walk_attributes[] = "standard::name,standard::type,time::modified";
// Enough for any folder a person keeps; a name taken that often is not a
// race but a fault, and stops the renaming.
constexpr int max_keep_both_number = 1000;

struct ScanJob {
    std::string root;
    std::string host;
    std::vector<ConflictCopies::Copy> found;
};

struct ScanCallback {
    std::weak_ptr<bool> alive;
    ConflictCopies* owner;
};

std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool exists_nofollow(const std::string& path)
{
    // A dangling symbolic link is a name taken too.
    return Gio::File::create_for_path(path)->query_file_type(Gio::FILE_QUERY_INFO_NOFOLLOW_SYMLINKS) !=
           Gio::FILE_TYPE_UNKNOWN;
}

std::string with_reason(const char* text, const Glib::Error& error)
{
    return Glib::ustring::compose(_(text), error.what());
}

// Moves `from` to `to`, which must not exist: Gio refuses to write over it
// without G_FILE_COPY_OVERWRITE.
void move_without_overwrite(const std::string& from, const std::string& to)
{
    Gio::File::create_for_path(from)->move(Gio::File::create_for_path(to), Gio::FILE_COPY_NOFOLLOW_SYMLINKS);
}

}  // namespace

ConflictCopies::ConflictCopies(std::string root, std::string host) : m_root(std::move(root)), m_host(std::move(host))
{
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
}

void ConflictCopies::set_root(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root == m_root)
        return;
    m_root = std::move(root);
    if (m_cancellable) {
        g_cancellable_cancel(m_cancellable);
        g_object_unref(m_cancellable);
        m_cancellable = nullptr;
    }
    m_copies.clear();
    signal_changed.emit();
}

ConflictCopies::~ConflictCopies()
{
    if (m_cancellable) {
        g_cancellable_cancel(m_cancellable);
        g_object_unref(m_cancellable);
    }
}

std::vector<ConflictCopies::Copy> ConflictCopies::find(const std::string& root, const std::string& host,
                                                       GCancellable* cancellable)
{
    std::vector<Copy> found;
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        if (cancellable && g_cancellable_is_cancelled(cancellable))
            return {};
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        // Only the copies are kept while the folder is walked, and their
        // originals looked up on disk after: a folder of a hundred thousand
        // entries holds a handful of copies, and its names are not worth
        // keeping all at once.
        std::vector<std::pair<ConflictCopy, std::pair<std::string, long long>>> copies;
        try {
            auto enumerator = Gio::File::create_for_path(folder)->enumerate_children(
                walk_attributes, Gio::FILE_QUERY_INFO_NOFOLLOW_SYMLINKS);
            while (auto info = enumerator->next_file()) {
                const std::string name = info->get_name();
                if (info->get_file_type() == Gio::FILE_TYPE_DIRECTORY) {
                    folders.push_back(folder + "/" + name);
                } else if (info->get_file_type() == Gio::FILE_TYPE_REGULAR) {
                    if (auto parsed = ConflictCopy::parse(name, host))
                        copies.emplace_back(std::move(*parsed), std::make_pair(
                            name, static_cast<long long>(info->get_attribute_uint64("time::modified"))));
                }
            }
        } catch (const Glib::Error&) {
            // A folder that cannot be read holds nothing to show.
            continue;
        }
        for (const auto& [parsed, file] : copies) {
            const auto& [name, modified] = file;
            auto original = std::find_if(parsed.originals.begin(), parsed.originals.end(),
                                         [&folder](const std::string& candidate) {
                                             return exists_nofollow(folder + "/" + candidate);
                                         });
            if (original == parsed.originals.end()) {
                if (parsed.naming == ConflictCopy::Naming::HostName)
                    continue;
                original = parsed.originals.begin();
            }
            found.push_back(Copy{folder + "/" + name, folder + "/" + *original, parsed.naming, modified});
        }
    }
    std::sort(found.begin(), found.end(), [](const Copy& a, const Copy& b) { return a.path < b.path; });
    return found;
}

void ConflictCopies::scan()
{
    if (m_root.empty())
        return;
    if (m_cancellable) {
        g_cancellable_cancel(m_cancellable);
        g_object_unref(m_cancellable);
    }
    m_cancellable = g_cancellable_new();
    GTask* task = g_task_new(nullptr, m_cancellable, &ConflictCopies::on_scanned,
                             new ScanCallback{m_lifetime, this});
    g_task_set_task_data(task, new ScanJob{m_root, m_host, {}},
                         [](gpointer job) { delete static_cast<ScanJob*>(job); });
    g_task_run_in_thread(task, &ConflictCopies::run_scan);
    g_object_unref(task);
}

void ConflictCopies::run_scan(GTask* task, gpointer, gpointer data, GCancellable* cancellable)
{
    auto* job = static_cast<ScanJob*>(data);
    job->found = find(job->root, job->host, cancellable);
    g_task_return_boolean(task, TRUE);
}

void ConflictCopies::on_scanned(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ScanCallback> callback(static_cast<ScanCallback*>(data));
    GTask* task = G_TASK(result);
    // A scan replaced by a newer one, or one whose owner has gone.
    if (callback->alive.expired() || g_cancellable_is_cancelled(g_task_get_cancellable(task)))
        return;
    // The walk's paths are freed, but glibc keeps what the worker thread
    // freed in its arena: a sync folder of a hundred thousand entries would
    // leave megabytes behind.
    malloc_trim(0);
    ConflictCopies& self = *callback->owner;
    self.m_copies = std::move(static_cast<ScanJob*>(g_task_get_task_data(task))->found);
    g_object_unref(self.m_cancellable);
    self.m_cancellable = nullptr;
    self.signal_changed.emit();
}

void ConflictCopies::forget(const Copy& copy)
{
    m_copies.erase(std::remove_if(m_copies.begin(), m_copies.end(),
                                  [&copy](const Copy& known) { return known.path == copy.path; }),
                   m_copies.end());
    signal_changed.emit();
}

ConflictCopies::Outcome ConflictCopies::resolve(const Copy& given, Resolution how)
{
    const Copy copy = given;  // `given` may be an entry of the list forget() changes
    Outcome outcome;
    if (Gio::File::create_for_path(copy.path)->query_file_type(Gio::FILE_QUERY_INFO_NOFOLLOW_SYMLINKS) !=
        Gio::FILE_TYPE_REGULAR) {
        outcome.error = _("The copy is no longer there.");
        return outcome;
    }
    switch (how) {
    case Resolution::KeepTheOther:
        try {
            Gio::File::create_for_path(copy.path)->trash();
        } catch (const Glib::Error& error) {
            // TRANSLATORS: %1 says why (from the system).
            outcome.error = with_reason(N_("The copy could not be moved to the trash: %1"), error);
            return outcome;
        }
        break;
    case Resolution::KeepThisCopy:
        if (exists_nofollow(copy.original_path)) {
            try {
                Gio::File::create_for_path(copy.original_path)->trash();
            } catch (const Glib::Error& error) {
                // TRANSLATORS: %1 says why (from the system).
                outcome.error = with_reason(N_("The original could not be moved to the trash: %1"), error);
                return outcome;
            }
        }
        try {
            move_without_overwrite(copy.path, copy.original_path);
        } catch (const Glib::Error& error) {
            // TRANSLATORS: %1 says why (from the system). The original is in the trash by then.
            outcome.error = with_reason(N_("The copy could not take the original's name: %1"), error);
            return outcome;
        }
        outcome.kept_path = copy.original_path;
        break;
    case Resolution::KeepBoth: {
        const std::string folder = folder_of(copy.original_path);
        const std::string stamp = ConflictCopy::stamp(copy.modified_unix);
        for (int number = 1; number <= max_keep_both_number && outcome.kept_path.empty(); ++number) {
            const std::string target = folder + "/" + ConflictCopy::keep_both_name(name_of(copy.original_path), stamp, number);
            if (exists_nofollow(target))
                continue;
            try {
                move_without_overwrite(copy.path, target);
                outcome.kept_path = target;
            } catch (const Gio::Error& error) {
                // Taken in the meantime: the next number.
                if (error.code() == Gio::Error::EXISTS)
                    continue;
                // TRANSLATORS: %1 says why (from the system).
                outcome.error = with_reason(N_("The copy could not be renamed: %1"), error);
                return outcome;
            }
        }
        if (outcome.kept_path.empty()) {
            outcome.error = _("The copy could not be renamed: every name is taken.");
            return outcome;
        }
        break;
    }
    }
    outcome.ok = true;
    forget(copy);
    return outcome;
}

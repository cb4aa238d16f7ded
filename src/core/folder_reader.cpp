#include "core/folder_reader.h"

#include <memory>
#include <utility>

namespace {

// Only what ordering the list needs; the content type, for the icon, is
// asked as each row is first drawn.
constexpr char kReadAttributes[] =
    G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME;

}  // namespace

// What the worker thread reads and orders, and hands over.
struct FolderReader::Rest {
    GFileEnumerator* enumerator = nullptr;
    EntryTable read;
    GError* error = nullptr;
    ~Rest()
    {
        if (error)
            g_error_free(error);
        g_object_unref(enumerator);
    }
};

// C calls throughout: a wrapper object for each of ten thousand entries
// doubles the time the reading takes.
FolderReader::~FolderReader()
{
    if (m_cancellable) {
        // The reading under way still calls back, but finds itself cancelled
        // and touches nothing of ours.
        g_cancellable_cancel(m_cancellable);
        g_object_unref(m_cancellable);
    }
    if (m_enumerator)
        g_object_unref(m_enumerator);
}

bool FolderReader::start(const std::string& path, std::size_t read_at_once)
{
    std::unique_ptr<GFile, decltype(&g_object_unref)> folder(g_file_new_for_path(path.c_str()), g_object_unref);
    GError* error = nullptr;
    m_enumerator = g_file_enumerate_children(folder.get(), kReadAttributes, G_FILE_QUERY_INFO_NONE, nullptr, &error);
    if (!m_enumerator) {
        finish(error);
        return true;
    }
    if (!read_some(read_at_once))
        return true;
    read_rest();
    return false;
}

bool FolderReader::read_some(std::size_t count)
{
    for (std::size_t read = 0; read < count; ++read) {
        GError* error = nullptr;
        GFileInfo* info = g_file_enumerator_next_file(m_enumerator, nullptr, &error);
        if (!info) {
            finish(error);
            return false;
        }
        add(m_read, info);
        g_object_unref(info);
    }
    return true;
}

// One thread reads the rest, an entry at a time, and orders the lot: each
// entry's file info is made and freed on that one thread, so a long folder
// leaves no trail of them in other threads' memory, and the main loop gets
// the entries ready to list.
void FolderReader::read_rest()
{
    auto rest = std::make_unique<Rest>();
    rest->enumerator = G_FILE_ENUMERATOR(g_object_ref(m_enumerator));
    rest->read = std::exchange(m_read, EntryTable());
    m_cancellable = g_cancellable_new();
    GTask* task = g_task_new(nullptr, m_cancellable, &FolderReader::on_rest_read, this);
    g_task_set_task_data(task, rest.release(), [](gpointer data) { delete static_cast<Rest*>(data); });
    g_task_run_in_thread(task, &FolderReader::read_on_worker);
    g_object_unref(task);
}

void FolderReader::read_on_worker(GTask* task, gpointer, gpointer data, GCancellable* cancellable)
{
    auto* rest = static_cast<Rest*>(data);
    while (GFileInfo* info = g_file_enumerator_next_file(rest->enumerator, cancellable, &rest->error)) {
        add(rest->read, info);
        g_object_unref(info);
    }
    g_file_enumerator_close(rest->enumerator, nullptr, nullptr);
    if (!rest->error)
        rest->read = rest->read.ordered();
    g_task_return_boolean(task, TRUE);
}

void FolderReader::on_rest_read(GObject*, GAsyncResult* result, gpointer self)
{
    GTask* task = G_TASK(result);
    if (g_cancellable_is_cancelled(g_task_get_cancellable(task)))
        return;
    auto* reader = static_cast<FolderReader*>(self);
    auto* rest = static_cast<Rest*>(g_task_get_task_data(task));
    reader->m_read = std::move(rest->read);
    reader->m_ordered = true;
    reader->finish(std::exchange(rest->error, nullptr));
    reader->signal_done.emit();
}

void FolderReader::add(EntryTable& read, GFileInfo* info)
{
    read.append(g_file_info_get_name(info), g_file_info_get_display_name(info),
                g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY);
}

// A folder that cannot be read to its end lists nothing, as one that cannot
// be opened.
void FolderReader::finish(GError* error)
{
    if (m_enumerator)
        g_object_unref(m_enumerator);
    m_enumerator = nullptr;
    if (!error)
        return;
    m_error = error->message;
    g_error_free(error);
    m_read = EntryTable();
}

EntryTable FolderReader::take_entries()
{
    EntryTable entries = std::exchange(m_read, EntryTable());
    return m_ordered ? entries : entries.ordered();
}

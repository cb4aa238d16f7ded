#include "core/folder_reader.h"

#include <memory>
#include <utility>

namespace {

// Only what ordering the list needs; the content type, for the icon, is
// asked as each row is made.
constexpr char kReadAttributes[] =
    G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME;
// Entries per trip to a worker thread.
constexpr int kBatch = 1000;

}  // namespace

// C calls throughout: a wrapper object for each of ten thousand entries
// doubles the time the reading takes.
FolderReader::~FolderReader()
{
    if (m_cancellable) {
        // The batch under way still calls back, but finds itself cancelled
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
        add(info);
        g_object_unref(info);
    }
    return true;
}

void FolderReader::read_rest()
{
    if (!m_cancellable)
        m_cancellable = g_cancellable_new();
    g_file_enumerator_next_files_async(m_enumerator, kBatch, G_PRIORITY_DEFAULT, m_cancellable, &on_batch_read, this);
}

void FolderReader::on_batch_read(GObject* source, GAsyncResult* result, gpointer self)
{
    GError* error = nullptr;
    GList* infos = g_file_enumerator_next_files_finish(G_FILE_ENUMERATOR(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        // The reader is gone.
        g_error_free(error);
        return;
    }
    auto* reader = static_cast<FolderReader*>(self);
    if (error || !infos) {
        reader->finish(error);
        reader->signal_done.emit();
        return;
    }
    reader->take_batch(infos);
    reader->read_rest();
}

void FolderReader::take_batch(GList* infos)
{
    for (GList* item = infos; item; item = item->next)
        add(G_FILE_INFO(item->data));
    g_list_free_full(infos, g_object_unref);
}

void FolderReader::add(GFileInfo* info)
{
    m_read.append(g_file_info_get_name(info), g_file_info_get_display_name(info),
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

EntryTable FolderReader::take_entries() { return take_read().ordered(); }

EntryTable FolderReader::take_read() { return std::exchange(m_read, EntryTable()); }

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What one line of the client's output says, in either of the wordings it
// has had: the 2.4 series ("Uploading new file ./a ... done.", "Sync with
// OneDrive is complete") and the 2.5 series ("Uploading new file: a ... done",
// "Sync with Microsoft OneDrive is complete"). Every reader of the client's
// lines asks here, so each phrase is written down once.
struct ClientLine {
    enum class Kind {
        Other,
        // Status phrases of a pass.
        MonitorInterval,
        WatchingLocal,
        InitialSync,
        PassStarted,
        FetchingItems,
        ProcessingItems,
        SyncingChanges,
        ResumingDownloads,
        ItemsToDownload,  // count: the number announced
        PassCompleted,
        // Transfers. Started and progress name the path; done lines end it.
        UploadStarted,
        UploadProgress,  // percent in `count`; 2.4's bar names no path
        DownloadStarted,
        DownloadProgress,
        Downloaded,
        UploadedNew,
        UploadedModified,
        TransferFailed,
        // 2.4's "done." or "failed!" on a line of its own, after a progress
        // bar: it ends the transfer started last (ClientLineStream joins them).
        TransferEnded,
        TransferEndFailed,
        DeletedLocally,
        DeletedOnline,
        DirectoryCreated,
        Moved,  // path -> new_path
        // The client's own trouble.
        Warning,
        Error,
        ResyncNeeded,
        ReauthNeeded,
        NetworkLost,
        NetworkRestored,
        Terminating,
    };
    enum class Severity { None, Warning, Error };

    Kind kind = Kind::Other;
    // The line opens with "WARNING:" or "ERROR:", whatever its kind.
    Severity severity = Severity::None;
    std::string path;      // relative to the sync folder
    std::string new_path;  // Moved: where it went
    int count = -1;        // ItemsToDownload: items; progress: percent
};

// The line's kind and path. Paths given below `sync_dir` or with 2.4's "./"
// are made relative; a path that names the sync folder itself is empty, and
// the line then counts as Other.
ClientLine classify_line(std::string_view line, std::string_view sync_dir);

// A transfer line that ends a transfer successfully.
bool is_file_change(ClientLine::Kind kind);

// The line says the client cannot reach the service right now.
bool says_network_lost(std::string_view line);
// The output of an ended run: its last word on the network is that the service
// could not be reached (a later "restored" line or a completed pass undoes it).
bool is_network_end(const std::string& output);
// Any line of the output asks for a resync, or for a new sign-in.
bool says_resync_needed(const std::string& output);
bool says_reauth_needed(const std::string& output);

// Splits output that arrives in pieces cut anywhere into lines (a CR before
// the newline dropped), classifies each, and joins 2.4's lone "done." to the
// transfer it ends. The text after the last newline waits for the next piece;
// reset() forgets it and any transfer left open, for a new run.
//
// A line is read by its first max_line_bytes bytes at most, wherever the
// pieces are cut: no line the client means to be read is that long, and a
// line that never ends (a broken client, a stuck progress bar) must not grow
// the program's memory with it. The rest is dropped as it arrives.
class ClientLineStream {
public:
    static constexpr std::size_t max_line_bytes = 64 * 1024;

    // Calls handle(const ClientLine&, std::string_view text) for each line
    // the piece completes, in order; `text` is the line as printed (its
    // first max_line_bytes bytes).
    template <typename Handler>
    void feed(std::string_view chunk, std::string_view sync_dir, Handler&& handle)
    {
        for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
            std::string_view line = chunk.substr(0, end);
            chunk.remove_prefix(end + 1);
            bool cut = line.size() > max_line_bytes;
            if (!m_pending.empty()) {
                cut = keep(line);
                line = m_pending;
            }
            if (cut)
                line = line.substr(0, max_line_bytes);
            else if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            const ClientLine classified = take(line, sync_dir);
            handle(classified, line);
            m_pending.clear();
            m_cut = false;
        }
        keep(chunk);
    }
    void reset();
    const std::string& pending() const { return m_pending; }
    // The memory the stream holds for lines, for tests that bound it.
    std::size_t held_bytes() const { return m_pending.capacity() + m_open_path.capacity(); }

private:
    ClientLine take(std::string_view line, std::string_view sync_dir);

    // Appends what fits of `part` to the unfinished line; true once the
    // line is longer than it may be.
    bool keep(std::string_view part);

    std::string m_pending;
    bool m_cut = false;
    // 2.4's transfer whose line ended in " ... " with no word after it yet,
    // and the kind its end gives.
    std::string m_open_path;
    ClientLine::Kind m_open_done = ClientLine::Kind::Other;
};

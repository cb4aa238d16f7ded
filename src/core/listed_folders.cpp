/*
 * Hands the client's news to the listed folders it concerns. add() files a folder under its
 * relative directory and follows its going; along() then finds the folders on a path's way, while
 * completions, reports and sync requests reach every folder through all(). Both walk copies, and
 * m_gone is asked before each call, because one call may make another folder go and m_gone holds
 * just those still listed.
 */
#include "core/listed_folders.h"

#include <algorithm>
#include <iterator>

#include "core/folder_entries.h"

ListedFolders::~ListedFolders()
{
    // The slots hold this, and a folder can outlive the list.
    for (auto& [entries, connection] : m_gone)
        connection.disconnect();
}

void ListedFolders::add(FolderEntries& entries)
{
    m_by_dir[entries.relative_dir()].push_back(&entries);
    ++m_count;
    FolderEntries* listed = &entries;
    m_gone[listed] = entries.signal_gone().connect([this, listed] { remove(listed); });
    if (!m_failed.empty())
        entries.take_failed_items(m_failed);
    if (m_passed_in)
        entries.take_earlier_pass(*m_passed_in);
}

// The folder must still answer relative_dir() here, with the directory it was added under;
// otherwise its pointer would stay behind in m_by_dir.
void ListedFolders::remove(FolderEntries* entries)
{
    m_gone.erase(entries);
    const auto dir = m_by_dir.find(entries->relative_dir());
    if (dir == m_by_dir.end())
        return;
    auto& listed = dir->second;
    listed.erase(std::remove(listed.begin(), listed.end(), entries), listed.end());
    if (listed.empty())
        m_by_dir.erase(dir);
    --m_count;
}

// For "a/b/c" this visits folders listed at "" with name "a" and inner "b/c", those at "a" with
// "b" and "c", and those at "a/b" with "c" and an empty inner. An empty path visits nothing.
template <typename Visit> void ListedFolders::along(const std::string& path, Visit visit) const
{
    for (std::string::size_type start = 0; start < path.size();) {
        const auto slash = path.find('/', start);
        const std::string dir = start == 0 ? std::string() : path.substr(0, start - 1);
        const auto listed = m_by_dir.find(dir);
        if (listed != m_by_dir.end()) {
            const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            const std::string inner = slash == std::string::npos ? std::string() : path.substr(slash + 1);
            // Copied: a surface told of a change may close a folder.
            const std::vector<FolderEntries*> folders = listed->second;
            for (FolderEntries* entries : folders)
                if (m_gone.count(entries) != 0)
                    visit(*entries, name, inner);
        }
        if (slash == std::string::npos)
            return;
        start = slash + 1;
    }
}

// The completion first: the states given after it are the later news.
void ListedFolders::take_piece(const LiveOutputReader::Outcome& outcome)
{
    if (outcome.pass_completed) {
        m_passed_in = m_load_under_way ? m_load_under_way() : 0u;
        std::unordered_map<FolderEntries*, std::set<std::string>> named;
        for (const auto& path : outcome.paths_before_completion)
            along(path, [&](FolderEntries& entries, const std::string& name, const std::string&) {
                named[&entries].insert(name);
            });
        // Folders without a named entry get an empty set: the completion concerns them too.
        for (FolderEntries* entries : all())
            if (m_gone.count(entries) != 0)
                entries->take_completion(named[entries]);
    }
    for (const auto& [path, state] : outcome.path_states)
        along(path, [&, s = state](FolderEntries& entries, const std::string& name, const std::string& inner) {
            entries.take_path_state(name, inner, s);
        });
}

void ListedFolders::take_failed_items(const std::set<std::string>& paths)
{
    if (paths == m_failed)
        return;
    std::vector<std::string> gone;
    std::vector<std::string> came;
    std::set_difference(m_failed.begin(), m_failed.end(), paths.begin(), paths.end(), std::back_inserter(gone));
    std::set_difference(paths.begin(), paths.end(), m_failed.begin(), m_failed.end(), std::back_inserter(came));
    // Stored before anything is handed on, so that a folder added by a listener meanwhile starts
    // from the new list. From {a, b} to {b, c}, a is cleared, c is marked and b is not touched.
    m_failed = paths;
    for (const auto& path : gone)
        along(path, [](FolderEntries& entries, const std::string& name, const std::string& inner) {
            entries.take_failed(name, inner, false);
        });
    for (const auto& path : came)
        along(path, [](FolderEntries& entries, const std::string& name, const std::string& inner) {
            entries.take_failed(name, inner, true);
        });
}

void ListedFolders::take_report(unsigned asked)
{
    // A pass completed during load 3 is still news to report 3, which was asked before it ended;
    // report 4 was asked later, so folders added from then on no longer need the pass.
    if (m_passed_in && asked > *m_passed_in)
        m_passed_in.reset();
    for (FolderEntries* entries : all())
        if (m_gone.count(entries) != 0)
            entries->take_report(asked);
}

void ListedFolders::take_sync_asked(const std::string& full_path)
{
    for (FolderEntries* entries : all())
        if (m_gone.count(entries) != 0)
            entries->take_sync_asked(full_path);
}

// Copied: a surface told of a change may close a folder meanwhile.
std::vector<FolderEntries*> ListedFolders::all() const
{
    std::vector<FolderEntries*> found;
    for (const auto& [dir, listed] : m_by_dir)
        found.insert(found.end(), listed.begin(), listed.end());
    return found;
}

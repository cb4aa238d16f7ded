#include "core/folder_entries.h"

#include <giomm/file.h>
#include <giomm/fileinfo.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>

#include <glib.h>
#include <malloc.h>

#include <memory>

#include "core/status_report.h"

namespace {

bool left_out(EntryState state) { return state == EntryState::Skipped || state == EntryState::NotSynced; }

bool since(unsigned in, unsigned asked) { return in != 0 && in >= asked; }

bool under_way(EntryState state)
{
    return state == EntryState::Uploading || state == EntryState::Downloading || state == EntryState::Pending;
}

}  // namespace

FolderEntries::FolderEntries(std::string sync_dir, std::string relative_dir, Sources sources)
    : m_sync_dir(std::move(sync_dir)),
      m_relative_dir(std::move(relative_dir)),
      m_folder(m_relative_dir.empty() ? m_sync_dir : Glib::build_filename(m_sync_dir, m_relative_dir)),
      m_sources(std::move(sources))
{
    m_reader.signal_done.connect(sigc::mem_fun(*this, &FolderEntries::on_read_in_background));
}

FolderEntries::~FolderEntries()
{
    if (m_monitor)
        m_monitor->cancel();
    m_gone.emit();
}

bool FolderEntries::read(std::size_t read_at_once)
{
    // Watched first: an entry made while the folder is read is not missed.
    watch();
    if (!m_reader.start(m_folder, read_at_once))
        return false;
    on_read();
    return true;
}

std::string FolderEntries::full_path(const std::string& name) const { return Glib::build_filename(m_folder, name); }

std::string FolderEntries::relative_path(const std::string& name) const
{
    return m_relative_dir.empty() ? name : m_relative_dir + "/" + name;
}

std::optional<std::pair<std::string, std::string>> FolderEntries::split(const std::string& path) const
{
    std::string::size_type start = 0;
    if (!m_relative_dir.empty()) {
        if (path.size() <= m_relative_dir.size() || path.compare(0, m_relative_dir.size(), m_relative_dir) != 0 ||
            path[m_relative_dir.size()] != '/')
            return std::nullopt;
        start = m_relative_dir.size() + 1;
    }
    const auto slash = path.find('/', start);
    if (slash == start || start >= path.size())
        return std::nullopt;
    if (slash == std::string::npos)
        return std::make_pair(path.substr(start), std::string());
    return std::make_pair(path.substr(start, slash - start), path.substr(slash + 1));
}

// A short folder, read at once, is listed at once.
void FolderEntries::on_read()
{
    if (m_reader.error().empty())
        take_listing(m_reader.take_entries());
}

// A long folder's reader read and ordered the rest on a worker thread.
void FolderEntries::on_read_in_background()
{
    if (m_reader.error().empty())
        take_listing(m_reader.take_entries());
    // The reading's buffers are free now, but glibc keeps freed memory in
    // each thread's arena: a long folder would leave megabytes behind that
    // the program never uses again.
    malloc_trim(0);
    m_listed.emit();
}

// Every entry read is in the listing before any row is made: the live output
// may name one whose row is still to come. Names the client spoke of while
// the folder was read keep what it said; the others are dropped. A pass the
// client completed meanwhile covers the rest as each is first asked for
// (m_passed_in). What the disk did meanwhile is part of the listing: no
// surface has seen any of it yet.
void FolderEntries::take_listing(EntryTable listing)
{
    m_entries = std::move(listing);
    for (auto& [name, spoken] : m_spoken_while_reading)
        if (const auto listed = m_entries.find(name))
            m_entries.marks(*listed) = spoken;
    m_spoken_while_reading.clear();
    auto changed = std::move(m_changed_while_reading);
    m_changed_while_reading.clear();
    for (const auto& [name, added] : changed) {
        std::size_t index = 0;
        if (added)
            add_entry(Gio::File::create_for_path(full_path(name)), &index);
        else if (!Glib::file_test(full_path(name), Glib::FILE_TEST_EXISTS))
            remove_entry(name, &index);
    }
}

template <typename Visit> void FolderEntries::for_each_entry(Visit visit)
{
    for (auto& [name, entry] : m_spoken_while_reading)
        visit(name, entry);
    for (std::size_t index = 0; index < m_entries.size(); ++index)
        visit(std::string(m_entries.name(index)), m_entries.marks(index));
}

FolderEntries::Entry* FolderEntries::find(const std::string& name)
{
    if (const auto listed = m_entries.find(name))
        return &m_entries.marks(*listed);
    const auto spoken = m_spoken_while_reading.find(name);
    return spoken == m_spoken_while_reading.end() ? nullptr : &spoken->second;
}

// A directory monitor rather than reading the folder again and again: the
// entries come and go as the disk tells.
void FolderEntries::watch()
{
    if (m_monitor)
        return;
    try {
        m_monitor = Gio::File::create_for_path(m_folder)->monitor_directory(Gio::FILE_MONITOR_WATCH_MOVES);
        m_monitor->signal_changed().connect(sigc::mem_fun(*this, &FolderEntries::on_changed));
    } catch (const Glib::Error& error) {
        // Not watched: the list stays as read.
        g_warning("The folder %s is not watched: %s", m_folder.c_str(), error.what().c_str());
    }
}

void FolderEntries::on_changed(const Glib::RefPtr<Gio::File>& file, const Glib::RefPtr<Gio::File>& other,
                               Gio::FileMonitorEvent event)
{
    auto note = [this](const Glib::RefPtr<Gio::File>& changed, bool added) {
        if (!changed)
            return;
        const std::string name = changed->get_basename();
        std::size_t index = 0;
        if (reading())
            m_changed_while_reading.emplace_back(name, added);
        else if (added && add_entry(changed, &index))
            m_entry_added.emit(index);
        else if (!added && remove_entry(name, &index))
            m_entry_removed.emit(index, name);
    };
    switch (event) {
    case Gio::FILE_MONITOR_EVENT_CREATED:
    case Gio::FILE_MONITOR_EVENT_MOVED_IN:
        note(file, true);
        break;
    case Gio::FILE_MONITOR_EVENT_DELETED:
    case Gio::FILE_MONITOR_EVENT_MOVED_OUT:
        note(file, false);
        break;
    case Gio::FILE_MONITOR_EVENT_RENAMED:
        note(file, false);
        note(other, true);
        break;
    default:
        break;
    }
}

bool FolderEntries::add_entry(const Glib::RefPtr<Gio::File>& file, std::size_t* index)
{
    const std::string name = file->get_basename();
    if (m_entries.find(name))
        return false;
    Glib::RefPtr<Gio::FileInfo> info;
    try {
        info = file->query_info(G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME,
                                Gio::FILE_QUERY_INFO_NOFOLLOW_SYMLINKS);
    } catch (const Glib::Error&) {
        // Gone again before it could be asked about.
        return false;
    }
    *index = m_entries.insert(name, info->get_display_name(),
                              info->get_file_type() == Gio::FILE_TYPE_DIRECTORY);
    return true;
}

bool FolderEntries::remove_entry(const std::string& name, std::size_t* index)
{
    const auto listed = m_entries.find(name);
    if (!listed)
        return false;
    *index = *listed;
    m_entries.erase(*listed);
    m_news.erase(name);
    return true;
}

EntryState FolderEntries::state_of(const std::string& name)
{
    Entry* known = find(name);
    if (!known)
        return summed(name, starting_state(name));
    return state_of(name, *known);
}

EntryState FolderEntries::state_at(std::size_t index)
{
    Entry& entry = m_entries.marks(index);
    // What the list draws again and again is known already.
    if (entry.state && entry.shown)
        return *entry.shown;
    return state_of(std::string(m_entries.name(index)), entry);
}

EntryState FolderEntries::state_of(const std::string& name, Entry& entry)
{
    if (!entry.state && m_passed_in)
        start(name, entry, *m_passed_in);
    if (!entry.state)
        entry.state = starting_state(name);
    if (!entry.shown)
        entry.shown = summed(name, *entry.state);
    return *entry.shown;
}

ExclusionVerdict FolderEntries::exclusion_of(const std::string& name) const
{
    if (!m_sources.exclusion)
        return {};
    return m_sources.exclusion(relative_path(name), Glib::file_test(full_path(name), Glib::FILE_TEST_IS_DIR));
}

EntryState FolderEntries::starting_state(const std::string& name)
{
    if (m_sources.sync_asked(full_path(name)))
        return EntryState::Syncing;
    return m_sources.reported(relative_path(name));
}

// As a completed pass during load `passed_in` leaves an entry: synced
// unless the client leaves it out, or a transfer or a one-off sync of it has
// begun since (the transfers under way end with the pass).
void FolderEntries::start(const std::string& name, Entry& entry, unsigned passed_in)
{
    const EntryState state = starting_state(name);
    entry.state = state;
    switch (state) {
    case EntryState::Skipped:
        entry.passed_over_in = passed_in;
        break;
    case EntryState::NotSynced:
    case EntryState::Uploading:
    case EntryState::Downloading:
    case EntryState::Syncing:
        break;
    default:
        entry.state = EntryState::Synced;
        entry.changed_in = passed_in;
        break;
    }
}

EntryState FolderEntries::summed(const std::string& name, EntryState own) const
{
    const auto news = m_news.find(name);
    if (news == m_news.end())
        return own;
    ContentNews inside;
    for (const auto& [path, state] : news->second.under_way) {
        inside.uploading += state == EntryState::Uploading;
        inside.downloading += state == EntryState::Downloading;
        inside.pending += state == EntryState::Pending;
    }
    const bool failed_itself = news->second.failed.count(std::string()) != 0;
    inside.failed = static_cast<int>(news->second.failed.size()) - (failed_itself ? 1 : 0);
    return summed_entry_state(own, failed_itself, inside);
}

void FolderEntries::set(const std::string& name, Entry& entry, EntryState state)
{
    entry.state = state;
    show(name, entry);
}

void FolderEntries::show(const std::string& name, Entry& entry)
{
    if (!entry.state)
        return;
    const EntryState now = summed(name, *entry.state);
    const bool changed = !entry.shown || *entry.shown != now;
    entry.shown = now;
    if (changed)
        m_entry_changed.emit(name, now);
}

// Only an entry the piece changes counts as changed live: a later report
// still speaks for the entries it left alone.
void FolderEntries::take_piece(const LiveOutputReader::Outcome& outcome)
{
    if (outcome.pass_completed) {
        std::set<std::string> named;
        for (const auto& path : outcome.paths_before_completion)
            if (const auto below = split(path))
                named.insert(below->first);
        take_completion(named);
    }
    for (const auto& [path, state] : outcome.path_states)
        if (const auto below = split(path))
            take_path_state(below->first, below->second, state);
}

void FolderEntries::take_completion(const std::set<std::string>& named)
{
    const unsigned load = m_sources.load_under_way();
    m_passed_in = load;
    for (auto& [name, news] : m_news)
        news.under_way.clear();
    for_each_entry([&](const std::string& name, Entry& entry) {
        const EntryState own = entry.state ? *entry.state : starting_state(name);
        if (named.count(name) != 0 || !left_out(own)) {
            entry.changed_in = load;
            set(name, entry, EntryState::Synced);
        } else {
            if (own == EntryState::Skipped)
                entry.passed_over_in = load;
            set(name, entry, own);
        }
    });
}

void FolderEntries::take_path_state(const std::string& name, const std::string& inner, EntryState state)
{
    // While the folder is still read, any name may turn out to be listed.
    if (reading() && !m_entries.find(name))
        m_spoken_while_reading.try_emplace(name);
    Entry* named = find(name);
    if (!named)
        return;
    if (!inner.empty()) {
        if (under_way(state)) {
            m_news[name].under_way[inner] = state;
        } else if (const auto news = m_news.find(name); news != m_news.end()) {
            news->second.under_way.erase(inner);
            if (news->second.under_way.empty() && news->second.failed.empty())
                m_news.erase(news);
        }
    }
    named->changed_in = m_sources.load_under_way();
    set(name, *named, state);
}

void FolderEntries::forget_under_way(const std::string& name)
{
    const auto news = m_news.find(name);
    if (news == m_news.end())
        return;
    news->second.under_way.clear();
    if (news->second.failed.empty())
        m_news.erase(news);
}

void FolderEntries::take_failed(const std::string& name, const std::string& inner, bool failed)
{
    if (failed) {
        m_news[name].failed.insert(inner);
    } else if (const auto news = m_news.find(name); news != m_news.end()) {
        news->second.failed.erase(inner);
        if (news->second.under_way.empty() && news->second.failed.empty())
            m_news.erase(news);
    }
    Entry* named = find(name);
    if (named && named->state)
        show(name, *named);
}

void FolderEntries::take_failed_items(const std::set<std::string>& paths)
{
    std::map<std::string, std::set<std::string>> now;
    for (const auto& path : paths)
        if (const auto below = split(path))
            now[below->first].insert(below->second);
    std::vector<std::pair<std::string, std::string>> gone;
    for (const auto& [name, news] : m_news)
        for (const auto& inner : news.failed) {
            const auto still = now.find(name);
            if (still == now.end() || still->second.count(inner) == 0)
                gone.emplace_back(name, inner);
        }
    for (const auto& [name, inner] : gone)
        take_failed(name, inner, false);
    for (const auto& [name, inners] : now)
        for (const auto& inner : inners)
            take_failed(name, inner, true);
}

std::optional<EntryState> FolderEntries::after_report(const Entry& entry, EntryState reported, unsigned asked)
{
    if (left_out(reported))
        return reported;
    if (since(entry.changed_in, asked))
        return std::nullopt;
    if (since(entry.passed_over_in, asked))
        return EntryState::Synced;
    return reported;
}

// An entry nobody has asked for yet needs nothing: the reports speak for it
// when it is first asked for.
void FolderEntries::take_earlier_pass(unsigned load)
{
    m_passed_in = load;
}

void FolderEntries::take_report(unsigned asked)
{
    // The report knows more than the pass it was asked after.
    if (m_passed_in && asked > *m_passed_in)
        m_passed_in.reset();
    for_each_entry([&](const std::string& name, Entry& entry) {
        if (!entry.state)
            return;
        std::optional<EntryState> next = EntryState::Syncing;
        if (!m_sources.sync_asked(full_path(name)))
            next = after_report(entry, m_sources.reported(relative_path(name)), asked);
        if (!next)
            return;
        // The transfers inside that the live output told of before the
        // report was asked are older news than the report, as the entry's own.
        if (!since(entry.changed_in, asked))
            forget_under_way(name);
        set(name, entry, *next);
    });
    // Every entry has taken the report.
    g_debug("Async file status update complete.");
}

void FolderEntries::take_sync_asked(const std::string& full_path)
{
    const auto below = split(status_report::relative_to_sync_dir(full_path, m_sync_dir));
    if (!below || !below->second.empty())
        return;
    if (Entry* named = find(below->first))
        set(below->first, *named, EntryState::Syncing);
}

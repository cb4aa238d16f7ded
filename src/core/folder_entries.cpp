#include "core/folder_entries.h"

#include <glibmm/miscutils.h>

#include <glib.h>

#include "core/status_report.h"

namespace {

bool left_out(EntryState state) { return state == EntryState::Skipped || state == EntryState::NotSynced; }

bool since(unsigned in, unsigned asked) { return in != 0 && in >= asked; }

}  // namespace

FolderEntries::FolderEntries(std::string folder, Sources sources)
    : m_folder(std::move(folder)), m_sources(std::move(sources))
{
    m_reader.signal_done.connect([this] {
        on_read();
        m_listed.emit();
    });
}

bool FolderEntries::read(std::size_t read_at_once)
{
    if (!m_reader.start(m_folder, read_at_once))
        return false;
    on_read();
    return true;
}

std::string FolderEntries::full_path(const std::string& name) const { return Glib::build_filename(m_folder, name); }

// Every entry read is indexed before any row is made: the live output may
// name one whose row is still to come. Names the client spoke of while the
// folder was read keep what it said; the others are dropped.
void FolderEntries::on_read()
{
    if (!m_reader.error().empty())
        return;
    m_listing = m_reader.take_entries();
    std::unordered_map<std::string, Entry> indexed;
    indexed.reserve(m_listing.size());
    for (const FolderEntry& listed : m_listing) {
        const auto spoken = m_entries.find(listed.name);
        if (spoken != m_entries.end()) {
            indexed.emplace(listed.name, spoken->second);
            continue;
        }
        Entry& entry = indexed[listed.name];
        // A pass the client completed while the folder was read covered it,
        // unless the client leaves it out.
        if (!m_completed_while_reading)
            continue;
        const EntryState state = starting_state(listed.name);
        entry.state = state;
        if (state == EntryState::Skipped) {
            entry.passed_over_in = *m_completed_while_reading;
        } else if (state != EntryState::NotSynced) {
            entry.state = EntryState::Synced;
            entry.changed_in = *m_completed_while_reading;
        }
    }
    m_entries = std::move(indexed);
    m_completed_while_reading.reset();
}

EntryState FolderEntries::state_of(const std::string& name)
{
    const auto known = m_entries.find(name);
    if (known == m_entries.end())
        return starting_state(name);
    return state_of(name, known->second);
}

EntryState FolderEntries::state_of(const std::string& name, Entry& entry)
{
    if (!entry.state)
        entry.state = starting_state(name);
    return *entry.state;
}

EntryState FolderEntries::starting_state(const std::string& name)
{
    if (m_sources.sync_asked(full_path(name)))
        return EntryState::Syncing;
    return m_sources.reported(name);
}

void FolderEntries::set(const std::string& name, Entry& entry, EntryState state)
{
    const bool changed = !entry.state || *entry.state != state;
    entry.state = state;
    if (changed)
        m_entry_changed.emit(name, state);
}

// Every entry ends the piece on the state the piece gives it
// (Outcome::state_for_row), and only an entry the piece changes counts as
// changed live: a later report still speaks for the entries it left alone.
void FolderEntries::take_piece(const LiveOutputReader::Outcome& outcome)
{
    if (!outcome.pass_completed && outcome.row_states.empty())
        return;
    const unsigned load = m_sources.load_under_way();
    // While the folder is still read, any name may turn out to be listed.
    if (reading())
        for (const auto& named : outcome.row_states)
            m_entries.try_emplace(named.first);
    if (!outcome.pass_completed) {
        for (const auto& [name, state] : outcome.row_states) {
            const auto named = m_entries.find(name);
            if (named == m_entries.end())
                continue;
            named->second.changed_in = load;
            set(name, named->second, state);
        }
        return;
    }
    if (reading())
        m_completed_while_reading = load;
    for (auto& [name, entry] : m_entries) {
        const EntryState shown = state_of(name, entry);
        if (const auto next = outcome.state_for_row(name, shown)) {
            entry.changed_in = load;
            set(name, entry, *next);
        } else if (shown == EntryState::Skipped) {
            entry.passed_over_in = load;
        }
    }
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
void FolderEntries::take_report(unsigned asked)
{
    for (auto& [name, entry] : m_entries) {
        if (!entry.state)
            continue;
        std::optional<EntryState> next = EntryState::Syncing;
        if (!m_sources.sync_asked(full_path(name)))
            next = after_report(entry, m_sources.reported(name), asked);
        if (next)
            set(name, entry, *next);
    }
    // Every entry has taken the report.
    g_debug("Async file status update complete.");
}

void FolderEntries::take_sync_asked(const std::string& full_path)
{
    const auto named = m_entries.find(status_report::relative_to_sync_dir(full_path, m_folder));
    if (named != m_entries.end())
        set(named->first, named->second, EntryState::Syncing);
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry_state.h"

// A folder's entries in list order (folders first, then files, each part by
// name byte for byte), and what the list's rule keeps of each one's state.
// A folder of a hundred thousand entries is held in two buffers: every name
// in one string, and a record of twenty bytes per entry, so that the folder
// costs little more than its names, and a name is found by a binary search
// rather than through a map of its own.
class EntryTable {
public:
    // What FolderEntries keeps of an entry's state.
    struct Marks {
        // Unknown until the entry is first asked for or spoken of.
        std::optional<EntryState> state;
        // What it shows: `state` summed with the news of its contents.
        std::optional<EntryState> shown;
        // The loads during which the live output gave the entry a state, and
        // during which a completed pass left it alone as skipped (0: never;
        // loads are numbered from 1).
        unsigned changed_in = 0;
        unsigned passed_over_in = 0;
    };

    // Adds an entry in no particular order, as a folder is read; ordered()
    // puts them in order. `display_name` is the name as shown (UTF-8); none
    // is kept when it is the name itself.
    void append(std::string_view name, std::string_view display_name, bool is_folder);
    // The table in list order, its buffers of the exact sizes they need. Any
    // thread may order a table no other thread touches meanwhile.
    EntryTable ordered() const;

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    // Each entry's name, ended by a NUL in the buffer.
    std::string_view name(std::size_t index) const;
    const char* c_name(std::size_t index) const { return m_names.data() + m_rows[index].name_at; }
    // The name as shown, when it is not the name itself; otherwise null.
    const char* display_name(std::size_t index) const;
    bool is_folder(std::size_t index) const { return m_rows[index].folder; }
    Marks& marks(std::size_t index) { return m_rows[index].marks; }
    const Marks& marks(std::size_t index) const { return m_rows[index].marks; }

    // Of an ordered table: where `name` is, if it is one of the entries.
    std::optional<std::size_t> find(std::string_view name) const;
    // Of an ordered table: puts the entry where the order wants it and
    // tells where that is; an entry of that name already there stays.
    std::size_t insert(std::string_view name, std::string_view display_name, bool is_folder);
    void erase(std::size_t index);

private:
    struct Row {
        std::uint32_t name_at = 0;
        // NAME_MAX is 255 bytes; a display name marks each byte that is not
        // UTF-8, so it may be a few times longer.
        std::uint16_t name_size : 15;
        std::uint16_t folder : 1;
        // 0: shown as the name itself; otherwise right after the name's NUL.
        std::uint16_t display_size = 0;
        Marks marks;
    };
    Row row_for(std::string_view name, std::string_view display_name, bool is_folder);
    std::size_t place_of(std::string_view name, bool is_folder) const;
    void compact();

    std::string m_names;
    std::vector<Row> m_rows;
    // Of an ordered table: the folders come first, this many.
    std::size_t m_folders = 0;
    // Bytes of m_names that erased entries left.
    std::size_t m_unused = 0;
};

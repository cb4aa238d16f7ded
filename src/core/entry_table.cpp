/*
 * Keeps names in one string buffer and a small row per entry that points into it by offset, so the
 * buffer can grow or move without touching the rows. append() collects entries as they come, and
 * ordered() builds a sorted copy. find(), insert() and erase() then work on that copy, with
 * m_folders as the border between its folder and file parts. Erased names stay in the buffer as
 * counted waste until compact() copies the live ones together.
 */
#include "core/entry_table.h"

#include <algorithm>
#include <numeric>

namespace {

// Past this many bytes left by erased entries, and past half the buffer,
// the names are packed again.
constexpr std::size_t kUnusedBeforeCompacting = 4096;

}  // namespace

EntryTable::Row EntryTable::row_for(std::string_view name, std::string_view display_name, bool is_folder)
{
    // An equal display name is stored as size 0, which display_name() reports as null; ordered()
    // relies on this when it passes the name twice.
    if (display_name == name)
        display_name = {};
    Row row;
    row.name_at = static_cast<std::uint32_t>(m_names.size());
    // name_size has 15 bits beside the folder flag, so a longer name is cut to what the field can
    // hold.
    row.name_size = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 0x7fff));
    row.folder = is_folder;
    row.display_size = static_cast<std::uint16_t>(std::min<std::size_t>(display_name.size(), 0xffff));
    m_names.append(name.substr(0, row.name_size));
    m_names.push_back('\0');
    if (row.display_size != 0) {
        m_names.append(display_name.substr(0, row.display_size));
        m_names.push_back('\0');
    }
    return row;
}

void EntryTable::append(std::string_view name, std::string_view display_name, bool is_folder)
{
    m_rows.push_back(row_for(name, display_name, is_folder));
    m_folders += is_folder;
}

std::string_view EntryTable::name(std::size_t index) const
{
    const Row& row = m_rows[index];
    return std::string_view(m_names.data() + row.name_at, row.name_size);
}

const char* EntryTable::display_name(std::size_t index) const
{
    const Row& row = m_rows[index];
    return row.display_size == 0 ? nullptr : m_names.data() + row.name_at + row.name_size + 1;
}

EntryTable EntryTable::ordered() const
{
    std::vector<std::uint32_t> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        // Differing kinds decide before names do, the order place_of() needs to split the rows at
        // m_folders.
        if (m_rows[a].folder != m_rows[b].folder)
            return bool(m_rows[a].folder);
        return name(a) < name(b);
    });
    EntryTable table;
    table.m_names.reserve(m_names.size() - m_unused);
    table.m_rows.reserve(m_rows.size());
    for (const std::uint32_t index : order) {
        const char* display = display_name(index);
        table.append(name(index), display ? std::string_view(display) : name(index), is_folder(index));
        // append() starts a row with empty marks, so they are carried over here.
        table.m_rows.back().marks = m_rows[index].marks;
    }
    return table;
}

std::size_t EntryTable::place_of(std::string_view name, bool is_folder) const
{
    // With 3 folders among 8 rows, a folder is looked for in rows 0 to 2 and a file in rows 3 to
    // 7.
    const auto first = m_rows.begin() + (is_folder ? 0 : static_cast<std::ptrdiff_t>(m_folders));
    const auto last = is_folder ? m_rows.begin() + static_cast<std::ptrdiff_t>(m_folders) : m_rows.end();
    const auto place = std::lower_bound(first, last, name, [this](const Row& row, std::string_view wanted) {
        return std::string_view(m_names.data() + row.name_at, row.name_size) < wanted;
    });
    return static_cast<std::size_t>(place - m_rows.begin());
}

std::optional<std::size_t> EntryTable::find(std::string_view name) const
{
    for (const bool folder : {true, false}) {
        const std::size_t place = place_of(name, folder);
        // The place may be the end of the table or, for a folder, the first file, so bounds and
        // kind are checked before the name.
        if (place < m_rows.size() && bool(m_rows[place].folder) == folder && this->name(place) == name)
            return place;
    }
    return std::nullopt;
}

std::size_t EntryTable::insert(std::string_view name, std::string_view display_name, bool is_folder)
{
    // find() looks at both kinds, so a file is not added beside a folder of the same name.
    if (const auto found = find(name))
        return *found;
    const std::size_t place = place_of(name, is_folder);
    const Row row = row_for(name, display_name, is_folder);
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(place), row);
    m_folders += is_folder;
    return place;
}

void EntryTable::erase(std::size_t index)
{
    const Row& row = m_rows[index];
    // Counted before the row goes, since `row` refers into m_rows. Name "abc" with a display name
    // of 5 bytes leaves 3 + 1 + 5 + 1 = 10 bytes.
    m_unused += row.name_size + 1u + (row.display_size ? row.display_size + 1u : 0u);
    m_folders -= row.folder;
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
    // 5000 unused bytes of 9000 are packed, while 5000 of 12000 stay. Packing moves the names, so
    // views and pointers taken earlier no longer hold.
    if (m_unused > kUnusedBeforeCompacting && m_unused * 2 > m_names.size())
        compact();
}

// The rows keep their order; only their names move.
void EntryTable::compact()
{
    std::string names;
    names.reserve(m_names.size() - m_unused);
    for (Row& row : m_rows) {
        const std::size_t size = row.name_size + 1u + (row.display_size ? row.display_size + 1u : 0u);
        const std::uint32_t at = static_cast<std::uint32_t>(names.size());
        names.append(m_names, row.name_at, size);
        row.name_at = at;
    }
    m_names = std::move(names);
    m_unused = 0;
}

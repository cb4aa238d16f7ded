#include "core/tree_states.h"

#include <algorithm>

namespace {

constexpr std::size_t kFirstSlots = 1024;
// Entry names are at most 255 bytes on every file system the client syncs.
constexpr std::size_t kLongestName = 0xffff;

bool is_transfer(TreeStates::State state)
{
    return state == TreeStates::State::SyncingUp || state == TreeStates::State::SyncingDown;
}

std::uint32_t hash_of(std::uint32_t parent, std::string_view name)
{
    // FNV-1a over the parent's index and the name.
    std::uint32_t hash = 2166136261u ^ parent;
    hash *= 16777619u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

template <typename Each>
void each_component(std::string_view relative, Each&& each)
{
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        if (!part.empty() && !each(part))
            return;
        if (slash == std::string_view::npos)
            return;
        relative.remove_prefix(slash + 1);
    }
}

}  // namespace

const char* tree_state_name(TreeStates::State state)
{
    switch (state) {
    case TreeStates::State::Synced:
        return "synced";
    case TreeStates::State::SyncingUp:
        return "syncing-up";
    case TreeStates::State::SyncingDown:
        return "syncing-down";
    case TreeStates::State::Syncing:
        return "syncing";
    case TreeStates::State::Pending:
        return "pending";
    case TreeStates::State::Skipped:
        return "skipped";
    case TreeStates::State::Error:
        return "error";
    case TreeStates::State::Unknown:
        break;
    }
    return "unknown";
}

TreeStates::TreeStates(Reported reported) : m_reported(std::move(reported)) { forget(); }

void TreeStates::set_sync_dir(const std::string& sync_dir)
{
    if (sync_dir == m_sync_dir)
        return;
    m_sync_dir = sync_dir;
    m_lines.reset();
    m_pass_completed = false;
    forget();
    m_all_changed.emit();
}

void TreeStates::forget()
{
    m_nodes.clear();
    m_nodes.shrink_to_fit();
    m_names.clear();
    m_names.shrink_to_fit();
    m_nodes.push_back(Node{kNone, 0, 0, State::Unknown, 0, 0});
    m_slots.assign(kFirstSlots, 0);
    m_touched.clear();
}

void TreeStates::take_output(std::string_view chunk)
{
    bool completed = false;
    m_lines.feed(chunk, m_sync_dir, [&](const ClientLine& line, std::string_view) { apply(line, completed); });
    if (completed) {
        m_touched.clear();
        m_all_changed.emit();
        return;
    }
    if (m_touched.empty())
        return;
    // Each path once, the folders above the entries among them.
    std::vector<std::uint32_t> nodes;
    for (std::uint32_t node : m_touched)
        for (std::uint32_t up = node; up != 0 && up != kNone; up = m_nodes[up].parent)
            nodes.push_back(up);
    m_touched.clear();
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    std::vector<std::string> paths;
    paths.reserve(nodes.size());
    for (std::uint32_t node : nodes)
        paths.push_back(path_of(node));
    m_changed.emit(paths);
}

void TreeStates::apply(const ClientLine& line, bool& completed)
{
    using Kind = ClientLine::Kind;
    switch (line.kind) {
    case Kind::PassCompleted:
        complete_pass();
        completed = true;
        return;
    case Kind::UploadStarted:
    case Kind::UploadProgress:
        if (!line.path.empty())
            set(add(line.path), State::SyncingUp);
        return;
    case Kind::DownloadStarted:
    case Kind::DownloadProgress:
        if (!line.path.empty())
            set(add(line.path), State::SyncingDown);
        return;
    case Kind::TransferFailed:
    case Kind::TransferEndFailed:
        if (!line.path.empty())
            set(add(line.path), State::Error);
        return;
    case Kind::DeletedLocally:
    case Kind::DeletedOnline:
        if (auto node = find(line.path); node != kNone && node != 0)
            set(node, State::Unknown);
        return;
    case Kind::Moved:
        if (auto node = find(line.path); node != kNone && node != 0)
            set(node, State::Unknown);
        if (!line.new_path.empty())
            set(add(line.new_path), State::Synced);
        return;
    default:
        if ((is_file_change(line.kind) || line.kind == Kind::DirectoryCreated) && !line.path.empty())
            set(add(line.path), State::Synced);
        return;
    }
}

// Every transfer of the pass is over; failures stay until the item syncs.
void TreeStates::complete_pass()
{
    m_pass_completed = true;
    end_transfers();
}

void TreeStates::end_transfers()
{
    for (Node& node : m_nodes) {
        if (is_transfer(node.state))
            node.state = State::Synced;
        node.busy_below = 0;
    }
}

void TreeStates::take_run_change()
{
    m_lines.reset();
    end_transfers();
    m_touched.clear();
    m_all_changed.emit();
}

void TreeStates::take_reports() { m_all_changed.emit(); }

void TreeStates::take_sync_asked(const std::string& relative)
{
    std::vector<std::string> paths;
    std::string path;
    each_component(relative, [&](std::string_view part) {
        path += path.empty() ? "" : "/";
        path.append(part);
        paths.push_back(path);
        return true;
    });
    if (!paths.empty())
        m_changed.emit(paths);
}

TreeStates::State TreeStates::state_of(const std::string& relative) const
{
    const std::uint32_t node = find(relative);
    const Node* held = node == kNone ? nullptr : &m_nodes[node];
    if (held && (is_transfer(held->state) || held->state == State::Error))
        return held->state;
    const EntryState reported = m_reported ? m_reported(relative) : EntryState::Unknown;
    switch (reported) {
    case EntryState::Skipped:
    case EntryState::NotSynced:
        return State::Skipped;
    case EntryState::Syncing:
        return State::Syncing;
    default:
        break;
    }
    if (held && held->busy_below > 0)
        return State::Syncing;
    if (held && held->failed_below > 0)
        return State::Error;
    if ((held && held->state == State::Synced) || m_pass_completed)
        return State::Synced;
    switch (reported) {
    case EntryState::Synced:
        return State::Synced;
    case EntryState::Pending:
        return State::Pending;
    case EntryState::Uploading:
        return State::SyncingUp;
    case EntryState::Downloading:
        return State::SyncingDown;
    default:
        return State::Unknown;
    }
}

void TreeStates::set(std::uint32_t node, State state)
{
    Node& entry = m_nodes[node];
    if (entry.state == state)
        return;
    count_below(node, entry.state, -1);
    entry.state = state;
    count_below(node, state, +1);
    note_touched(node);
}

void TreeStates::count_below(std::uint32_t node, State state, int step)
{
    const bool busy = is_transfer(state);
    const bool failed = state == State::Error;
    if (!busy && !failed)
        return;
    for (std::uint32_t up = m_nodes[node].parent; up != kNone; up = m_nodes[up].parent) {
        std::uint32_t& count = busy ? m_nodes[up].busy_below : m_nodes[up].failed_below;
        // A pass's end clears the transfers' counts while they are set.
        if (step > 0 || count > 0)
            count += step;
    }
}

void TreeStates::note_touched(std::uint32_t node) { m_touched.push_back(node); }

std::uint32_t TreeStates::find(std::string_view relative) const
{
    std::uint32_t node = 0;
    each_component(relative, [&](std::string_view part) {
        node = find_child(node, part);
        return node != kNone;
    });
    return node;
}

std::uint32_t TreeStates::add(std::string_view relative)
{
    std::uint32_t node = 0;
    each_component(relative, [&](std::string_view part) {
        const std::uint32_t child = find_child(node, part);
        node = child != kNone ? child : add_child(node, part);
        return node != kNone;
    });
    return node == kNone ? 0 : node;
}

std::size_t TreeStates::slot_of(std::uint32_t parent, std::string_view name) const
{
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = hash_of(parent, name) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = m_slots[slot];
        if (held == 0)
            return slot;
        const Node& node = m_nodes[held - 1];
        if (node.parent == parent && name_of(node) == name)
            return slot;
    }
}

std::uint32_t TreeStates::find_child(std::uint32_t parent, std::string_view name) const
{
    const std::uint32_t held = m_slots[slot_of(parent, name)];
    return held == 0 ? kNone : held - 1;
}

std::uint32_t TreeStates::add_child(std::uint32_t parent, std::string_view name)
{
    if (name.size() > kLongestName)
        return kNone;
    // At most seven eighths full, so a free slot ends every search soon.
    if ((m_nodes.size() + 1) * 8 > m_slots.size() * 7)
        grow_slots();
    const auto index = static_cast<std::uint32_t>(m_nodes.size());
    m_nodes.push_back(Node{parent, static_cast<std::uint32_t>(m_names.size()), static_cast<std::uint16_t>(name.size()),
                           State::Unknown, 0, 0});
    m_names.append(name);
    m_slots[slot_of(parent, name)] = index + 1;
    return index;
}

void TreeStates::grow_slots()
{
    m_slots.assign(m_slots.size() * 2, 0);
    for (std::uint32_t index = 1; index < m_nodes.size(); ++index)
        m_slots[slot_of(m_nodes[index].parent, name_of(m_nodes[index]))] = index + 1;
}

std::string_view TreeStates::name_of(const Node& node) const
{
    return std::string_view(m_names).substr(node.name_offset, node.name_size);
}

std::string TreeStates::path_of(std::uint32_t node) const
{
    std::vector<std::string_view> parts;
    for (std::uint32_t up = node; up != 0 && up != kNone; up = m_nodes[up].parent)
        parts.push_back(name_of(m_nodes[up]));
    std::string path;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        if (!path.empty())
            path += '/';
        path.append(*part);
    }
    return path;
}

std::size_t TreeStates::held_bytes() const
{
    return m_nodes.capacity() * sizeof(Node) + m_names.capacity() + m_slots.capacity() * sizeof(std::uint32_t);
}

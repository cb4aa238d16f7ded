#include "core/tree_states.h"

#include <algorithm>

namespace {

constexpr std::size_t kFirstSlots = 1024;
// Entry names are at most 255 bytes on every file system the client syncs.
constexpr std::size_t kLongestName = 0xffff;

bool is_transfer(EntryState state) { return state == EntryState::Uploading || state == EntryState::Downloading; }

// The bus's word for what the window shows. A transfer that is not the
// entry's own (a folder's, from below it) is "syncing".
TreeStates::State tree_state_of(EntryState shown, bool own_transfer)
{
    using State = TreeStates::State;
    switch (shown) {
    case EntryState::Synced:
    case EntryState::OnlineOnly:
        return State::Synced;
    case EntryState::Uploading:
        return own_transfer ? State::SyncingUp : State::Syncing;
    case EntryState::Downloading:
        return own_transfer ? State::SyncingDown : State::Syncing;
    case EntryState::Syncing:
        return State::Syncing;
    case EntryState::Pending:
        return State::Pending;
    case EntryState::Skipped:
    case EntryState::NotSynced:
        return State::Skipped;
    case EntryState::Failed:
        return State::Error;
    case EntryState::Unknown:
        break;
    }
    return State::Unknown;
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
    m_pass_completed = false;
    m_failed.clear();
    forget();
    m_all_changed.emit();
}

void TreeStates::forget()
{
    m_nodes.clear();
    m_nodes.shrink_to_fit();
    m_names.clear();
    m_names.shrink_to_fit();
    m_nodes.push_back(Node{kNone, 0, 0, EntryState::Unknown, EntryState::Unknown, false, false, 0, 0, 0});
    m_slots.assign(kFirstSlots, 0);
    m_touched.clear();
}

// As the window's folders take it: a completion first (everything named
// before it, and every transfer or wait, ends synced), then each path's
// last state after it, then the failed items the pass closed with.
void TreeStates::take_piece(const LiveOutputReader::Outcome& outcome, const std::set<std::string>& failed)
{
    if (outcome.pass_completed) {
        complete_pass();
        for (const auto& path : outcome.paths_before_completion)
            give(path, EntryState::Synced);
    }
    for (const auto& [path, state] : outcome.path_states)
        give(path, state);
    take_failed_items(failed);
    if (outcome.pass_completed) {
        m_touched.clear();
        m_all_changed.emit();
        return;
    }
    emit_touched();
}

void TreeStates::take_failed_items(const std::set<std::string>& failed)
{
    if (failed == m_failed)
        return;
    for (const auto& path : m_failed)
        if (!failed.count(path))
            if (const std::uint32_t node = find(path); node != kNone && node != 0)
                set_failed(node, false);
    for (const auto& path : failed)
        if (const std::uint32_t node = add(path); node != 0)
            set_failed(node, true);
    m_failed = failed;
}

// Each path once, the folders above the entries among them.
void TreeStates::emit_touched()
{
    if (m_touched.empty())
        return;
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

// Every transfer and wait of the pass is over; failures stay until the next
// pass's list.
void TreeStates::complete_pass()
{
    m_pass_completed = true;
    for (Node& node : m_nodes) {
        if (is_transfer(node.named) || node.named == EntryState::Pending)
            node.named = EntryState::Synced;
        if (is_transfer(node.live) || node.live == EntryState::Pending)
            node.live = EntryState::Synced;
        node.busy_below = 0;
        node.pending_below = 0;
    }
}

// A run that ends cuts its transfers short: nothing live is said of those
// entries any more, and the reports speak for them again.
void TreeStates::end_transfers()
{
    for (Node& node : m_nodes) {
        if (is_transfer(node.named))
            node.named = EntryState::Unknown;
        if (is_transfer(node.live))
            node.live = EntryState::Unknown;
        node.busy_below = 0;
    }
}

void TreeStates::take_run_change()
{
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

// The entry's own state: a live transfer first, then a one-off sync asked
// for and the reports' exclusions, then the live output's other word, a
// completed pass, and the reports. Then summed with what lies below it, as
// the window sums a folder's row.
TreeStates::State TreeStates::state_of(const std::string& relative) const
{
    const std::uint32_t node = find(relative);
    const Node* held = node == kNone ? nullptr : &m_nodes[node];
    const EntryState reported = m_reported ? m_reported(relative) : EntryState::Unknown;
    EntryState own = reported;
    if (held && is_transfer(held->live))
        own = held->live;
    else if (reported == EntryState::Syncing || reported == EntryState::Skipped || reported == EntryState::NotSynced)
        own = reported;
    else if (held && held->live != EntryState::Unknown)
        own = held->live;
    else if (m_pass_completed)
        own = EntryState::Synced;
    ContentNews inside;
    if (held) {
        // Up or down makes no difference to a folder's word ("syncing").
        inside.uploading = static_cast<int>(held->busy_below);
        inside.pending = static_cast<int>(held->pending_below);
        inside.failed = static_cast<int>(held->failed_below);
    }
    // A folder's transfer is the news of an entry below it: it moves
    // nothing itself.
    const bool own_transfer = held && held->live_own && own == held->live;
    return tree_state_of(summed_entry_state(own, held && held->failed, inside), own_transfer);
}

// The path's own word, and its folders' rows' (the sync folder has none).
void TreeStates::give(const std::string& path, EntryState state)
{
    const std::uint32_t node = add(path);
    if (node == 0)
        return;
    set_named(node, state);
    for (std::uint32_t up = node; up != 0 && up != kNone; up = m_nodes[up].parent) {
        m_nodes[up].live = state;
        m_nodes[up].live_own = up == node;
    }
    note_touched(node);
}

void TreeStates::set_named(std::uint32_t node, EntryState state)
{
    Node& entry = m_nodes[node];
    if (entry.named == state)
        return;
    if (is_transfer(entry.named))
        count_above(node, &Node::busy_below, -1);
    else if (entry.named == EntryState::Pending)
        count_above(node, &Node::pending_below, -1);
    entry.named = state;
    if (is_transfer(state))
        count_above(node, &Node::busy_below, +1);
    else if (state == EntryState::Pending)
        count_above(node, &Node::pending_below, +1);
}

void TreeStates::set_failed(std::uint32_t node, bool failed)
{
    if (m_nodes[node].failed == failed)
        return;
    m_nodes[node].failed = failed;
    count_above(node, &Node::failed_below, failed ? +1 : -1);
    note_touched(node);
}

void TreeStates::count_above(std::uint32_t node, std::uint32_t Node::*count, int step)
{
    for (std::uint32_t up = m_nodes[node].parent; up != kNone; up = m_nodes[up].parent) {
        std::uint32_t& held = m_nodes[up].*count;
        // A pass's end clears the transfers' counts while they are set.
        if (step > 0 || held > 0)
            held += step;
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
                           EntryState::Unknown, EntryState::Unknown, false, false, 0, 0, 0});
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

#include "ui/file_list.h"

#include <glib/gi18n.h>
#include <giomm/themedicon.h>
#include <gtkmm/tooltip.h>

#include <algorithm>

#include "core/onedrive_name.h"
#include "ui/entry_icons.h"

namespace {

constexpr char kShowIcon[] = "folder-open-symbolic";
constexpr char kSyncIcon[] = "view-refresh-symbolic";
constexpr char kIncludeIcon[] = "emblem-prohibited";
// Adwaita and hicolor, which many desktops have alone, carry no
// "emblem-prohibited": without a second name the button would show GTK's
// missing-image icon.
constexpr char kIncludeIconFallback[] = "action-unavailable-symbolic";
constexpr char kExcludeIcon[] = "folder";
constexpr int kButtonPadding = 6;
// The state is dimmed as a dim label is.
constexpr double kStateOpacity = 0.55;

// GTK takes an empty path for equal to any other.
bool same_path(const Gtk::TreePath& a, const Gtk::TreePath& b)
{
    return a.empty() || b.empty() ? a.empty() == b.empty() : a == b;
}

const EntryState kAllStates[] = {EntryState::Unknown,  EntryState::Pending,    EntryState::Uploading,
                                 EntryState::Downloading, EntryState::Synced, EntryState::OnlineOnly,
                                 EntryState::Skipped,  EntryState::Syncing,    EntryState::NotSynced, EntryState::Failed};

}  // namespace

const FileList::Columns& FileList::columns()
{
    static const Columns columns;
    return columns;
}

Glib::RefPtr<Gtk::ListStore> FileList::make_store() { return Gtk::ListStore::create(columns()); }

Glib::ustring FileList::shown_name(const Gtk::TreeRow& row)
{
    const Glib::ustring display = row[columns().display_name];
    if (!display.empty())
        return display;
    const std::string name = row[columns().name];
    return name;
}

EntryState FileList::state_of(const Gtk::TreeRow& row) { return static_cast<EntryState>(int(row[columns().state])); }

Glib::ustring FileList::why_not_synced(const Gtk::TreeRow& row)
{
    if (state_of(row) != EntryState::NotSynced)
        return {};
    const std::string name = row[columns().name];
    return name_problem_text(onedrive_name_problem(name));
}

Glib::ustring FileList::button_text(Button button, const Exclusions::Toggle& toggle)
{
    switch (button) {
    case Button::Show:
        return _("Open file location");
    case Button::SyncNow:
        return _("Force Sync");
    case Button::Toggle:
        break;
    }
    if (!toggle.description.empty())
        return toggle.description;
    return toggle.verdict.excluded() ? _("Enable Sync") : _("Disable Sync");
}

FileList::FileList()
{
    set_headers_visible(false);
    // Typing looks in the page's own search, which filters.
    set_enable_search(false);
    set_has_tooltip(true);
    add_name_column();
    add_state_column();
    add_buttons_column();
    // Every column has a fixed width and every row one height: GTK then
    // measures one row, not every row, whatever the folder's length.
    set_fixed_height_mode(true);
    add_events(Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK);
    signal_motion_notify_event().connect(sigc::mem_fun(*this, &FileList::on_motion), false);
    signal_leave_notify_event().connect(sigc::mem_fun(*this, &FileList::on_leave), false);
    signal_button_press_event().connect(sigc::mem_fun(*this, &FileList::on_press), false);
    signal_query_tooltip().connect(sigc::mem_fun(*this, &FileList::on_tooltip));
    signal_popup_menu().connect(sigc::mem_fun(*this, &FileList::on_menu_key), false);
}

void FileList::add_name_column()
{
    m_name_column.set_title(_("Name"));
    m_name_column.set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    m_name_column.set_expand(true);
    m_name_column.set_spacing(10);
    m_name_column.pack_start(m_icon_cell, false);
    m_name_column.pack_start(m_name_cell, true);
    m_name_cell.property_ellipsize() = Pango::ELLIPSIZE_END;
    m_name_column.set_cell_data_func(m_icon_cell, sigc::mem_fun(*this, &FileList::show_icon));
    m_name_column.set_cell_data_func(m_name_cell, sigc::mem_fun(*this, &FileList::show_name));
    append_column(m_name_column);
}

void FileList::add_state_column()
{
    m_state_column.set_title(_("State"));
    m_state_column.set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    m_state_column.pack_start(m_state_cell, true);
    // The states of all rows line up on the right.
    m_state_cell.property_xalign() = 1.0f;
    m_state_column.set_cell_data_func(m_state_cell, sigc::mem_fun(*this, &FileList::show_state));
    int widest = 0;
    for (EntryState state : kAllStates) {
        int width = 0;
        int height = 0;
        create_pango_layout(entry_state_text(state))->get_pixel_size(width, height);
        widest = std::max(widest, width);
    }
    m_state_column.set_fixed_width(widest + 2 * (m_state_cell.property_xpad() + 4));
    append_column(m_state_column);
}

void FileList::add_buttons_column()
{
    m_buttons_column.set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    int width = 0;
    for (Button button : {Button::Show, Button::SyncNow, Button::Toggle}) {
        Gtk::CellRendererPixbuf& cell = button_cell(button);
        cell.property_stock_size() = Gtk::ICON_SIZE_BUTTON;
        cell.property_xpad() = kButtonPadding;
        m_buttons_column.pack_start(cell, false);
        m_buttons_column.set_cell_data_func(cell, [this, button](Gtk::CellRenderer* renderer,
                                                                 const Gtk::TreeIter& row) {
            show_button(button, renderer, row);
        });
        int icon_width = 16;
        int icon_height = 16;
        Gtk::IconSize::lookup(Gtk::ICON_SIZE_BUTTON, icon_width, icon_height);
        width += icon_width + 2 * kButtonPadding;
    }
    m_buttons_column.set_fixed_width(width + 8);
    append_column(m_buttons_column);
}

Gtk::CellRendererPixbuf& FileList::button_cell(Button button)
{
    switch (button) {
    case Button::Show:
        return m_show_cell;
    case Button::SyncNow:
        return m_sync_cell;
    case Button::Toggle:
        break;
    }
    return m_toggle_cell;
}

// A transfer or a one-off sync shows the in-progress icon instead of the
// entry's own.
void FileList::show_icon(Gtk::CellRenderer* cell, const Gtk::TreeIter& row)
{
    auto* pixbuf_cell = static_cast<Gtk::CellRendererPixbuf*>(cell);
    if (entry_state_in_progress(state_of(*row))) {
        if (auto progress = EntryIcons::in_progress()) {
            pixbuf_cell->property_pixbuf() = progress;
            return;
        }
    }
    pixbuf_cell->property_pixbuf() = (*row)[columns().icon];
}

void FileList::show_name(Gtk::CellRenderer* cell, const Gtk::TreeIter& row)
{
    static_cast<Gtk::CellRendererText*>(cell)->property_text() = shown_name(*row);
}

void FileList::show_state(Gtk::CellRenderer* cell, const Gtk::TreeIter& row)
{
    auto* text_cell = static_cast<Gtk::CellRendererText*>(cell);
    text_cell->property_text() = entry_state_text(state_of(*row));
    Gdk::RGBA colour = get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
    colour.set_alpha(colour.get_alpha() * kStateOpacity);
    text_cell->property_foreground_rgba() = colour;
}

// The buttons show on the row under the pointer only.
void FileList::show_button(Button button, Gtk::CellRenderer* cell, const Gtk::TreeIter& row)
{
    auto* pixbuf_cell = static_cast<Gtk::CellRendererPixbuf*>(cell);
    const bool hovered = !m_hovered.empty() && get_model() && same_path(get_model()->get_path(row), m_hovered);
    pixbuf_cell->property_visible() = hovered;
    if (!hovered)
        return;
    switch (button) {
    case Button::Show:
        pixbuf_cell->property_icon_name() = kShowIcon;
        break;
    case Button::SyncNow:
        pixbuf_cell->property_icon_name() = kSyncIcon;
        break;
    case Button::Toggle: {
        // The rules decide, not the state shown: a live transfer or a
        // report's "Skipped" says nothing of what an edit would change.
        const Exclusions::Toggle& toggle = hovered_toggle(*row);
        const bool left_out = toggle.verdict.excluded();
        auto icon = Gio::ThemedIcon::create(left_out ? kIncludeIcon : kExcludeIcon);
        if (left_out)
            icon->append_name(kIncludeIconFallback);
        pixbuf_cell->property_gicon() = Glib::RefPtr<Gio::Icon>(icon);
        pixbuf_cell->property_sensitive() = toggle.action != Exclusions::Toggle::Action::None;
        break;
    }
    }
}

void FileList::hover(const Gtk::TreePath& path)
{
    if (same_path(path, m_hovered))
        return;
    m_hovered = path;
    m_toggle.reset();
    queue_draw();
}

void FileList::set_toggle_of(ToggleOf toggle_of)
{
    m_toggle_of = std::move(toggle_of);
    forget_toggle();
}

void FileList::forget_toggle()
{
    m_toggle.reset();
    queue_draw();
}

// Asked once per row the pointer rests on: the answer reads the client's files.
const Exclusions::Toggle& FileList::hovered_toggle(const Gtk::TreeRow& row)
{
    const std::string name = row[columns().name];
    if (!m_toggle || m_toggle->first != name)
        m_toggle.emplace(name, m_toggle_of ? m_toggle_of(row) : Exclusions::Toggle());
    return m_toggle->second;
}

bool FileList::on_motion(GdkEventMotion* event)
{
    Gtk::TreePath path;
    Gtk::TreeViewColumn* column = nullptr;
    int cell_x = 0;
    int cell_y = 0;
    if (event->window != get_bin_window()->gobj() ||
        !get_path_at_pos(int(event->x), int(event->y), path, column, cell_x, cell_y))
        path = Gtk::TreePath();
    hover(path);
    return false;
}

bool FileList::on_leave(GdkEventCrossing* event)
{
    // Onto the list's own header or scroll bars is leaving the rows too;
    // only a crossing into a child window of the rows' own is not.
    if (event->detail != GDK_NOTIFY_INFERIOR)
        hover(Gtk::TreePath());
    return false;
}

Gdk::Rectangle FileList::button_area(const Gtk::TreePath& path, Button button)
{
    Gdk::Rectangle area;
    get_cell_area(path, m_buttons_column, area);
    int start = 0;
    int width = 0;
    // Only the hovered row has its buttons laid out.
    hover(path);
    m_buttons_column.cell_set_cell_data(get_model(), get_model()->get_iter(path), false, false);
    m_buttons_column.get_cell_position(button_cell(button), start, width);
    return Gdk::Rectangle(area.get_x() + start, area.get_y(), width, area.get_height());
}

void FileList::click_button(const Gtk::TreePath& path, Button button)
{
    if (!get_model())
        return;
    const auto row = get_model()->get_iter(path);
    if (!row)
        return;
    if (button == Button::Toggle && hovered_toggle(*row).action == Exclusions::Toggle::Action::None)
        return;
    m_button_clicked.emit(*row, button);
}

bool FileList::on_press(GdkEventButton* event)
{
    if (event->type != GDK_BUTTON_PRESS || event->window != get_bin_window()->gobj())
        return false;
    Gtk::TreePath path;
    Gtk::TreeViewColumn* column = nullptr;
    int cell_x = 0;
    int cell_y = 0;
    if (!get_path_at_pos(int(event->x), int(event->y), path, column, cell_x, cell_y))
        return false;
    if (event->button == GDK_BUTTON_SECONDARY) {
        grab_focus();
        set_cursor(path);
        m_menu_asked.emit(*get_model()->get_iter(path), event);
        return true;
    }
    if (event->button != GDK_BUTTON_PRIMARY || column != &m_buttons_column)
        return false;
    hover(path);
    for (Button button : {Button::Show, Button::SyncNow, Button::Toggle}) {
        const Gdk::Rectangle area = button_area(path, button);
        const int x = int(event->x);
        if (x >= area.get_x() && x < area.get_x() + area.get_width()) {
            click_button(path, button);
            return true;
        }
    }
    return false;
}

bool FileList::on_menu_key()
{
    Gtk::TreePath path;
    Gtk::TreeViewColumn* column = nullptr;
    get_cursor(path, column);
    if (path.empty() || !get_model())
        return false;
    m_menu_asked.emit(*get_model()->get_iter(path), nullptr);
    return true;
}

// Over a button, what it does; over a "Not synced" entry, why the client
// leaves it out.
bool FileList::on_tooltip(int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip)
{
    Gtk::TreeModel::Path path;
    Gtk::TreeIter row;
    if (!get_tooltip_context_iter(x, y, keyboard, row) || !row)
        return false;
    path = get_model()->get_path(row);
    Gtk::TreeViewColumn* column = nullptr;
    int cell_x = 0;
    int cell_y = 0;
    Gtk::TreePath under;
    if (!keyboard && get_path_at_pos(x, y, under, column, cell_x, cell_y) && column == &m_buttons_column) {
        for (Button button : {Button::Show, Button::SyncNow, Button::Toggle}) {
            const Gdk::Rectangle area = button_area(path, button);
            if (x >= area.get_x() && x < area.get_x() + area.get_width()) {
                tooltip->set_text(button_text(button, hovered_toggle(*row)));
                set_tooltip_cell(tooltip, &path, column, &button_cell(button));
                return true;
            }
        }
    }
    const Glib::ustring why = why_not_synced(*row);
    if (why.empty())
        return false;
    tooltip->set_text(why);
    set_tooltip_row(tooltip, path);
    return true;
}

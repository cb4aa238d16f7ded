#include "ui/file_row.h"

#include <gdkmm/general.h>
#include <glib/gi18n.h>
#include <giomm/themedicon.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>
#include <gtkmm/stack.h>

#include "core/onedrive_name.h"
#include "core/status_report.h"

#include <algorithm>
#include <cmath>
#include <glib.h>
#include <map>

namespace {

constexpr char kOpenIcon[] = "folder-open-symbolic";
constexpr char kForceSyncIcon[] = "view-refresh-symbolic";
constexpr char kIncludeIcon[] = "emblem-prohibited";
// Adwaita and hicolor, which many desktops have alone, carry no
// "emblem-prohibited": without a second name the button would show GTK's
// missing-image icon.
constexpr char kIncludeIconFallback[] = "action-unavailable-symbolic";
constexpr char kExcludeIcon[] = "folder";
constexpr char kInProgressIcon[] = "emblem-synchronizing-symbolic";
constexpr int kInProgressIconPixels = 22;
constexpr unsigned kCrossFadeMs = 150;
constexpr unsigned kHoverSettleMs = 100;
constexpr char kStatusPage[] = "status";
constexpr char kActionsPage[] = "actions";
constexpr int kSpacing = 10;
constexpr int kActionSpacing = 5;
constexpr int kStatusWidthChars = 12;

// The in-progress icon as the default theme renders it at 22 pixels. A live
// client turns hundreds of rows to a transfer state in one piece of output,
// and loading the icon renders its SVG each time, so the picture is loaded
// once and shared until the theme changes. Null when the theme has none.
Glib::RefPtr<Gdk::Pixbuf> in_progress_icon()
{
    static Glib::RefPtr<Gdk::Pixbuf> loaded;
    static bool tried = false;
    static bool watching_theme = false;
    if (!watching_theme) {
        watching_theme = true;
        Gtk::IconTheme::get_default()->signal_changed().connect([] {
            loaded.reset();
            tried = false;
        });
    }
    if (!tried) {
        tried = true;
        try {
            loaded = Gtk::IconTheme::get_default()->load_icon(kInProgressIcon, kInProgressIconPixels,
                                                             Gtk::ICON_LOOKUP_USE_BUILTIN);
        } catch (const Glib::Error&) {
            loaded.reset();
        }
    }
    return loaded;
}

void set_up_button(Gtk::Button& button, const char* icon_name, const char* tooltip)
{
    button.set_image(*Gtk::make_managed<Gtk::Image>(Glib::ustring(icon_name), Gtk::ICON_SIZE_BUTTON));
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_tooltip_text(tooltip);
}

void show_toggle_for(Gtk::Button& button, bool skipped)
{
    button.set_tooltip_text(skipped ? _("Enable Sync") : _("Disable Sync"));
    auto icon = Gio::ThemedIcon::create(skipped ? kIncludeIcon : kExcludeIcon);
    if (skipped)
        icon->append_name(kIncludeIconFallback);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set(Glib::RefPtr<const Gio::Icon>(icon), Gtk::ICON_SIZE_BUTTON);
    button.set_image(*image);
    button.get_image()->show();
}

void set_up_status_label(Gtk::Label& label)
{
    label.get_style_context()->add_class("dim-label");
    label.set_halign(Gtk::ALIGN_END);
    // The label is 12 characters wide; its text keeps to the end of it too, so
    // the states of all rows line up on the right.
    label.set_xalign(1.0f);
    label.set_hexpand(false);
    label.set_width_chars(kStatusWidthChars);
}

// What every resting row needs to lay itself out as its widgets would: the
// sizes of the buttons and of each state's label, the dimming of the state,
// and a layout in the labels' font, all taken from widgets of the same kind
// made once. They are made again when the theme or the font changes.
class RowLook {
public:
    static RowLook& get()
    {
        static std::unique_ptr<RowLook> look;
        static bool watching = false;
        if (!watching) {
            watching = true;
            auto settings = Gtk::Settings::get_default();
            settings->property_gtk_theme_name().signal_changed().connect([] { look.reset(); });
            settings->property_gtk_font_name().signal_changed().connect([] { look.reset(); });
        }
        if (!look)
            look = std::make_unique<RowLook>();
        return *look;
    }

    RowLook() : m_actions(Gtk::ORIENTATION_HORIZONTAL, kActionSpacing)
    {
        set_up_status_label(m_status);
        for (auto* button : {&m_open, &m_sync, &m_toggle})
            m_actions.pack_start(*button, Gtk::PACK_SHRINK);
        set_up_button(m_open, kOpenIcon, _("Open file location"));
        set_up_button(m_sync, kForceSyncIcon, _("Force Sync"));
        m_toggle.set_relief(Gtk::RELIEF_NONE);
        show_toggle_for(m_toggle, false);
        m_actions.show_all();
        m_actions.get_preferred_width(m_actions_size.width, m_actions_size.width);
        m_actions.get_preferred_height(m_actions_size.height, m_actions_size.height);
        double opacity = 1.0;
        gtk_style_context_get(m_status.get_style_context()->gobj(), GTK_STATE_FLAG_NORMAL, "opacity", &opacity,
                              nullptr);
        m_dim_opacity = opacity;
        m_layout = m_name.create_pango_layout("");
        // An ellipsized label asks for no less than its text ellipsized to
        // no room at all.
        m_layout->set_ellipsize(Pango::ELLIPSIZE_END);
        m_layout->set_width(0);
        m_layout->set_text("A name long enough to be ellipsized");
        int height = 0;
        m_layout->get_pixel_size(m_ellipsis_width, height);
    }

    int actions_width() const { return m_actions_size.width; }
    int actions_height() const { return m_actions_size.height; }
    double dim_opacity() const { return m_dim_opacity; }
    int ellipsis_width() const { return m_ellipsis_width; }
    const Glib::RefPtr<Pango::Layout>& layout() const { return m_layout; }

    // The natural size of the state's label, which is also its least.
    const std::pair<int, int>& status_size(EntryState state)
    {
        auto known = m_status_sizes.find(state);
        if (known != m_status_sizes.end())
            return known->second;
        m_status.set_text(entry_state_text(state));
        int width = 0;
        int height = 0;
        m_status.get_preferred_width(width, width);
        m_status.get_preferred_height(height, height);
        return m_status_sizes.emplace(state, std::make_pair(width, height)).first->second;
    }

private:
    Gtk::Label m_name;
    Gtk::Label m_status;
    Gtk::Box m_actions;
    Gtk::Button m_open;
    Gtk::Button m_sync;
    Gtk::Button m_toggle;
    struct {
        int width = 0;
        int height = 0;
    } m_actions_size;
    double m_dim_opacity = 1.0;
    int m_ellipsis_width = 0;
    Glib::RefPtr<Pango::Layout> m_layout;
    std::map<EntryState, std::pair<int, int>> m_status_sizes;
};

}  // namespace

// The widgets a hovered row holds, laid out as the resting row draws itself.
struct FileRow::Widgets {
    Widgets()
        : row_box(Gtk::ORIENTATION_HORIZONTAL, kSpacing), actions_box(Gtk::ORIENTATION_HORIZONTAL, kActionSpacing)
    {
    }
    Gtk::Box row_box;
    Gtk::Image icon;
    Gtk::Label name_label;
    Gtk::Stack stack;
    Gtk::Label status_label;
    Gtk::Box actions_box;
    Gtk::Button open_button;
    Gtk::Button sync_button;
    Gtk::Button toggle_button;
    bool toggle_offers_enable = false;
};

FileRow::FileRow(const Glib::RefPtr<Gdk::Pixbuf>& icon, const Glib::ustring& name, EntryState state,
                 const Glib::ustring& full_path)
    : m_name(name), m_default_icon(icon), m_full_path(full_path), m_state(state)
{
    signal_state_flags_changed().connect(sigc::mem_fun(*this, &FileRow::on_flags_changed));
    show_why_not_synced();
}

// The timers hold a pointer to this row; they must not fire after it.
FileRow::~FileRow()
{
    m_hover_timer.disconnect();
    m_drop_widgets.disconnect();
    // The row itself is gone by now, and its widgets with it; the stack would
    // still tell of its last transition.
    m_fade_watch.disconnect();
    m_widgets.reset();
}

void FileRow::drop_widgets()
{
    m_fade_watch.disconnect();
    if (!m_widgets)
        return;
    remove();
    m_widgets.reset();
}

void FileRow::build_widgets()
{
    m_widgets = std::make_unique<Widgets>();
    Widgets& w = *m_widgets;
    w.row_box.pack_start(w.icon, Gtk::PACK_SHRINK);
    w.name_label.set_text(m_name);
    w.name_label.set_halign(Gtk::ALIGN_START);
    w.name_label.set_ellipsize(Pango::ELLIPSIZE_END);
    w.row_box.pack_start(w.name_label, Gtk::PACK_EXPAND_WIDGET);
    set_up_status_label(w.status_label);

    set_up_button(w.open_button, kOpenIcon, _("Open file location"));
    w.open_button.signal_clicked().connect([this] { signal_open_location.emit(m_full_path); });
    set_up_button(w.sync_button, kForceSyncIcon, _("Force Sync"));
    w.sync_button.signal_clicked().connect([this] { signal_force_sync.emit(m_full_path); });
    w.toggle_button.set_relief(Gtk::RELIEF_NONE);
    w.toggle_offers_enable = m_state == EntryState::Skipped;
    show_toggle_for(w.toggle_button, w.toggle_offers_enable);
    w.toggle_button.set_sensitive(m_state != EntryState::NotSynced);
    w.toggle_button.signal_clicked().connect(sigc::mem_fun(*this, &FileRow::on_toggle_clicked));
    w.actions_box.pack_start(w.open_button, Gtk::PACK_SHRINK);
    w.actions_box.pack_start(w.sync_button, Gtk::PACK_SHRINK);
    w.actions_box.pack_start(w.toggle_button, Gtk::PACK_SHRINK);

    w.stack.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
    w.stack.set_transition_duration(kCrossFadeMs);
    w.stack.add(w.status_label, kStatusPage);
    w.stack.add(w.actions_box, kActionsPage);
    w.row_box.pack_start(w.stack, Gtk::PACK_SHRINK);
    m_fade_watch = w.stack.property_transition_running().signal_changed().connect(
        sigc::mem_fun(*this, &FileRow::drop_widgets_once_faded));
    show_state_in_widgets();
    w.row_box.show_all();
    w.stack.set_visible_child(kStatusPage, Gtk::STACK_TRANSITION_TYPE_NONE);
    add(w.row_box);
}

// Back at rest, with the state faded in again, the row draws itself once
// more. Dropped from the main loop: the stack is still in its own signal.
void FileRow::drop_widgets_once_faded()
{
    if (!m_widgets || m_hovered || m_widgets->stack.get_transition_running() ||
        m_widgets->stack.get_visible_child_name() != kStatusPage)
        return;
    m_drop_widgets.disconnect();
    m_drop_widgets = Glib::signal_idle().connect([this] {
        if (m_widgets && !m_hovered && m_widgets->stack.get_visible_child_name() == kStatusPage) {
            drop_widgets();
            queue_resize();
        }
        return false;
    });
}

void FileRow::show_state_in_widgets()
{
    Widgets& w = *m_widgets;
    w.status_label.set_text(entry_state_text(m_state));
    const bool skipped = m_state == EntryState::Skipped;
    if (skipped != w.toggle_offers_enable) {
        w.toggle_offers_enable = skipped;
        show_toggle_for(w.toggle_button, skipped);
    }
    // Excluding an entry the client never syncs would change nothing.
    w.toggle_button.set_sensitive(m_state != EntryState::NotSynced);
    const auto pixbuf = shown_icon();
    if (pixbuf)
        w.icon.set(pixbuf);
    else
        w.icon.set_from_icon_name(kInProgressIcon, Gtk::ICON_SIZE_BUTTON);
}

void FileRow::set_state(EntryState state)
{
    if (shows_state(state))
        return;
    const bool new_width = RowLook::get().status_size(state).first != RowLook::get().status_size(m_state).first;
    m_state = state;
    m_shows_progress_icon = entry_state_in_progress(state);
    show_why_not_synced();
    describe_to(m_accessible);
    if (m_widgets) {
        show_state_in_widgets();
        return;
    }
    if (new_width)
        queue_resize();
    else
        queue_draw();
}

EntryState FileRow::state() const { return m_state; }

Glib::RefPtr<Atk::Object> FileRow::get_accessible_vfunc()
{
    if (!m_accessible) {
        m_accessible = Gtk::ListBoxRow::get_accessible_vfunc();
        describe_to(m_accessible);
    }
    return m_accessible;
}

void FileRow::describe_to(const Glib::RefPtr<Atk::Object>& accessible) const
{
    if (!accessible)
        return;
    accessible->set_name(m_name);
    const Glib::ustring why = why_not_synced();
    accessible->set_description(why.empty() ? Glib::ustring(entry_state_text(m_state))
                                            : Glib::ustring(entry_state_text(m_state)) + ". " + why);
}

Glib::ustring FileRow::why_not_synced() const
{
    if (m_state != EntryState::NotSynced)
        return {};
    return name_problem_text(onedrive_name_problem(status_report::last_component(m_full_path)));
}

// The row's tooltip says why the client leaves the entry out; other rows
// have none.
void FileRow::show_why_not_synced()
{
    const Glib::ustring why = why_not_synced();
    if (!why.empty())
        set_tooltip_text(why);
    else if (get_has_tooltip())
        set_has_tooltip(false);
}

bool FileRow::shows_state(EntryState state) const
{
    return m_state == state && m_shows_progress_icon == entry_state_in_progress(state);
}

const std::string& FileRow::get_full_path() const { return m_full_path; }

const Glib::ustring& FileRow::get_name() const { return m_name; }

Glib::ustring FileRow::get_status_text() const { return entry_state_text(m_state); }

// Null only when the in-progress icon is called for and the theme has none;
// the widgets then show it by name, which the theme resolves at draw time.
Glib::RefPtr<Gdk::Pixbuf> FileRow::shown_icon() const
{
    return m_shows_progress_icon ? in_progress_icon() : m_default_icon;
}

bool FileRow::holds_widgets() const { return static_cast<bool>(m_widgets); }

void FileRow::on_toggle_clicked()
{
    // Decided from the state shown now, which may be a live transfer state
    // rather than the state the list was built with.
    if (m_state == EntryState::NotSynced)
        return;
    const bool enable = m_state == EntryState::Skipped;
    signal_toggle_sync.emit(m_full_path, enable);
}

// The list box marks the row under the pointer, and keeps the mark while the
// pointer is on one of the row's buttons.
void FileRow::on_flags_changed(Gtk::StateFlags previous)
{
    const bool hovered = (get_state_flags() & Gtk::STATE_FLAG_PRELIGHT) == Gtk::STATE_FLAG_PRELIGHT;
    if (hovered == ((previous & Gtk::STATE_FLAG_PRELIGHT) == Gtk::STATE_FLAG_PRELIGHT))
        return;
    if (hovered)
        on_enter(nullptr);
    else
        on_leave(nullptr);
}

void FileRow::on_style_updated()
{
    Gtk::ListBoxRow::on_style_updated();
    m_name_size = Size{};
}

bool FileRow::on_enter(GdkEventCrossing*)
{
    m_hovered = true;
    schedule_action_update(true);
    return false;
}

bool FileRow::on_leave(GdkEventCrossing* event)
{
    // Moving onto one of the row's own buttons is not leaving the row.
    if (event && event->detail == GDK_NOTIFY_INFERIOR)
        return false;
    m_hovered = false;
    schedule_action_update(false);
    return false;
}

// Every crossing restarts the timer, so a pointer that only passes over the
// row changes nothing; what to show is decided when the timer fires.
void FileRow::schedule_action_update(bool)
{
    m_hover_timer.disconnect();
    m_hover_timer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &FileRow::on_hover_timeout), kHoverSettleMs);
}

bool FileRow::on_hover_timeout()
{
    if (m_hovered)
        show_actions();
    else
        hide_actions();
    return false;
}

void FileRow::show_actions()
{
    if (!m_hovered)
        return;
    m_drop_widgets.disconnect();
    if (!m_widgets)
        build_widgets();
    m_widgets->stack.set_visible_child(kActionsPage);
}

void FileRow::hide_actions()
{
    if (m_hovered || !m_widgets)
        return;
    m_widgets->stack.set_visible_child(kStatusPage);
    // Unmapped, the stack changes pages at once, and no transition ends.
    drop_widgets_once_faded();
}

// ---- the resting row, laid out as its widgets: a box spaced 10 pixels
// holding the icon, the name (taking what room is left, ellipsized) and a
// stack as wide and as tall as the larger of the state's label and the
// buttons.

Gtk::Border FileRow::edges() const
{
    auto style = get_style_context();
    const Gtk::StateFlags state = style->get_state();
    Gtk::Border all = style->get_margin(state);
    for (const Gtk::Border& more : {style->get_border(state), style->get_padding(state)}) {
        all.set_left(all.get_left() + more.get_left());
        all.set_right(all.get_right() + more.get_right());
        all.set_top(all.get_top() + more.get_top());
        all.set_bottom(all.get_bottom() + more.get_bottom());
    }
    return all;
}

const FileRow::Size& FileRow::name_size() const
{
    if (m_name_size.width < 0) {
        const auto& layout = RowLook::get().layout();
        layout->set_width(-1);
        layout->set_text(m_name);
        layout->get_pixel_size(m_name_size.width, m_name_size.height);
    }
    return m_name_size;
}

int FileRow::content_height() const
{
    RowLook& look = RowLook::get();
    const int icon_height = m_default_icon ? m_default_icon->get_height() : 0;
    const int stack_height = std::max(look.status_size(m_state).second, look.actions_height());
    return std::max({icon_height, name_size().height, stack_height});
}

void FileRow::get_preferred_width_vfunc(int& minimum, int& natural) const
{
    if (m_widgets) {
        Gtk::ListBoxRow::get_preferred_width_vfunc(minimum, natural);
        return;
    }
    RowLook& look = RowLook::get();
    const Gtk::Border border = edges();
    const int icon_width = m_default_icon ? m_default_icon->get_width() : 0;
    const int stack_width = std::max(look.status_size(m_state).first, look.actions_width());
    const int fixed = border.get_left() + border.get_right() + icon_width + stack_width + 2 * kSpacing;
    const int name_width = name_size().width;
    minimum = fixed + std::min(name_width, look.ellipsis_width());
    natural = fixed + name_width;
}

void FileRow::get_preferred_height_vfunc(int& minimum, int& natural) const
{
    if (m_widgets) {
        Gtk::ListBoxRow::get_preferred_height_vfunc(minimum, natural);
        return;
    }
    const Gtk::Border border = edges();
    minimum = natural = border.get_top() + border.get_bottom() + content_height();
}

void FileRow::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const
{
    if (m_widgets) {
        Gtk::ListBoxRow::get_preferred_height_for_width_vfunc(width, minimum, natural);
        return;
    }
    get_preferred_height_vfunc(minimum, natural);
}

bool FileRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    // The background, the focus, and the widgets while the row holds them.
    const bool drawn = Gtk::ListBoxRow::on_draw(cr);
    if (!m_widgets)
        draw_contents(cr);
    return drawn;
}

void FileRow::draw_contents(const Cairo::RefPtr<Cairo::Context>& cr)
{
    RowLook& look = RowLook::get();
    auto style = get_style_context();
    const Gtk::Border border = edges();
    const int left = border.get_left();
    const int top = border.get_top();
    const int width = get_allocated_width() - left - border.get_right();
    const int height = get_allocated_height() - top - border.get_bottom();
    const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
    // Places a span of the content box, counted from its start, in row pixels.
    auto place = [&](int start, int span) { return rtl ? left + width - start - span : left + start; };

    const auto icon = shown_icon();
    const int icon_width = m_default_icon ? m_default_icon->get_width() : 0;
    if (icon) {
        const int x = place(0, icon_width) + static_cast<int>(std::floor((icon_width - icon->get_width()) / 2.0));
        const int y = top + static_cast<int>(std::floor((height - icon->get_height()) / 2.0));
        gtk_render_icon(style->gobj(), cr->cobj(), icon->gobj(), x, y);
    }

    const auto& status = look.status_size(m_state);
    const int stack_width = std::max(status.first, look.actions_width());
    const int name_start = icon_width + kSpacing;
    const int name_span = width - name_start - kSpacing - stack_width;
    const auto& layout = look.layout();
    Pango::Rectangle ink;
    Pango::Rectangle logical;
    if (name_span > 0) {
        layout->set_text(m_name);
        layout->set_ellipsize(Pango::ELLIPSIZE_END);
        layout->set_width(name_span * PANGO_SCALE);
        layout->get_pixel_extents(ink, logical);
        // The label keeps to the start of its room; past its natural width it
        // is ellipsized to the room.
        const int span = std::min(name_span, logical.get_width());
        const int x = place(name_start, span) - logical.get_x();
        const int y = top + static_cast<int>(std::floor((height - logical.get_height()) / 2.0));
        style->render_layout(cr, x, y, layout);
    }

    layout->set_ellipsize(Pango::ELLIPSIZE_NONE);
    layout->set_width(-1);
    layout->set_text(entry_state_text(m_state));
    layout->get_pixel_extents(ink, logical);
    // The state keeps to the end of the stack, dimmed as its label is.
    const int x = place(width - logical.get_width(), logical.get_width()) - logical.get_x();
    const int y = top + static_cast<int>(std::floor((height - logical.get_height()) / 2.0));
    cr->push_group();
    style->render_layout(cr, x, y, layout);
    cr->pop_group_to_source();
    cr->paint_with_alpha(look.dim_opacity());
}

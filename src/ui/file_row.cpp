#include "ui/file_row.h"

#include <glib/gi18n.h>
#include <giomm/themedicon.h>
#include <gtkmm/icontheme.h>
#include <glibmm/main.h>

#include <iostream>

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

// The in-progress icon as the default theme renders it at 22 pixels. A live
// client turns hundreds of rows to a transfer state in one piece of output,
// and loading the icon renders its SVG each time, so the picture is loaded
// once and shared until the theme changes. Null when the theme has none.
Glib::RefPtr<Gdk::Pixbuf> in_progress_icon()
{
    static Glib::RefPtr<Gdk::Pixbuf> loaded;
    static bool watching_theme = false;
    if (!watching_theme) {
        watching_theme = true;
        Gtk::IconTheme::get_default()->signal_changed().connect([] { loaded.reset(); });
    }
    if (!loaded)
        loaded = Gtk::IconTheme::get_default()->load_icon(kInProgressIcon, kInProgressIconPixels,
                                                         Gtk::ICON_LOOKUP_USE_BUILTIN);
    return loaded;
}

// GTK paints every row of the list whenever any part of it needs painting,
// even rows scrolled far out of sight. It would pass over a row whose clip
// misses the painted area, but the event box has a window of its own and
// joins its children's clips, counted from that window's corner, to its own
// place in the list: each row's clip reaches back to the top of the list. A
// row that the painted area does not meet stops its draw here, before its
// widgets do any work. A handler of GTK's own: a C++ one would wrap the
// context for every row on every frame.
gboolean skip_draw_outside_painted_area(GtkWidget* row, cairo_t* cr, gpointer)
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    // The row draws nothing outside its allocation, whose corner is the
    // origin here.
    return right <= 0 || bottom <= 0 || left >= gtk_widget_get_allocated_width(row) ||
           top >= gtk_widget_get_allocated_height(row);
}

}  // namespace

FileRow::FileRow(const Glib::RefPtr<Gdk::Pixbuf>& icon, const Glib::ustring& name, EntryState state,
                 const Glib::ustring& full_path)
    : m_row_box(Gtk::ORIENTATION_HORIZONTAL, 10),
      m_actions_box(Gtk::ORIENTATION_HORIZONTAL, 5),
      m_default_icon(icon),
      m_full_path(full_path)
{
    m_icon.set(icon);
    m_row_box.pack_start(m_icon, Gtk::PACK_SHRINK);

    m_name_label.set_text(name);
    m_name_label.set_halign(Gtk::ALIGN_START);
    m_name_label.set_ellipsize(Pango::ELLIPSIZE_END);
    m_row_box.pack_start(m_name_label, Gtk::PACK_EXPAND_WIDGET);

    m_state = state;
    m_status_label.set_text(entry_state_text(state));
    m_status_label.get_style_context()->add_class("dim-label");
    m_status_label.set_halign(Gtk::ALIGN_END);
    // The label is 12 characters wide; its text keeps to the end of it too, so
    // the states of all rows line up on the right.
    m_status_label.set_xalign(1.0f);
    m_status_label.set_hexpand(false);
    m_status_label.set_width_chars(12);

    set_up_button(m_open_button, kOpenIcon, _("Open file location"));
    m_open_button.signal_clicked().connect([this] { signal_open_location.emit(m_full_path); });
    set_up_button(m_sync_button, kForceSyncIcon, _("Force Sync"));
    m_sync_button.signal_clicked().connect([this] { signal_force_sync.emit(m_full_path); });
    m_toggle_offers_enable = state == EntryState::Skipped;
    m_toggle_button.set_relief(Gtk::RELIEF_NONE);
    show_toggle_for(m_toggle_offers_enable);
    m_toggle_button.signal_clicked().connect(sigc::mem_fun(*this, &FileRow::on_toggle_clicked));
    m_actions_box.pack_start(m_open_button, Gtk::PACK_SHRINK);
    m_actions_box.pack_start(m_sync_button, Gtk::PACK_SHRINK);
    m_actions_box.pack_start(m_toggle_button, Gtk::PACK_SHRINK);

    m_stack.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
    m_stack.set_transition_duration(kCrossFadeMs);
    m_stack.add(m_status_label, kStatusPage);
    m_stack.add(m_actions_box, kActionsPage);
    m_stack.set_visible_child(kStatusPage);
    m_row_box.pack_start(m_stack, Gtk::PACK_SHRINK);

    m_event_box.add(m_row_box);
    add(m_event_box);
    m_event_box.signal_enter_notify_event().connect(sigc::mem_fun(*this, &FileRow::on_enter));
    m_event_box.signal_leave_notify_event().connect(sigc::mem_fun(*this, &FileRow::on_leave));
    // Runs before the row's own drawing, which a true answer skips; it goes
    // with the row.
    g_signal_connect(gobj(), "draw", G_CALLBACK(skip_draw_outside_painted_area), nullptr);

    show_all();
}

// The hover timer holds a pointer to this row; it must not fire after it.
FileRow::~FileRow() { m_hover_timer.disconnect(); }

void FileRow::set_up_button(Gtk::Button& button, const char* icon_name, const char* tooltip)
{
    button.set_image(*Gtk::make_managed<Gtk::Image>(Glib::ustring(icon_name), Gtk::ICON_SIZE_BUTTON));
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_tooltip_text(tooltip);
}

void FileRow::set_state(EntryState state)
{
    if (shows_state(state))
        return;
    m_state = state;
    m_status_label.set_text(entry_state_text(state));
    // A live client changes many rows a second; the button and the icon are
    // rebuilt only when the state asks for a different one.
    const bool skipped = state == EntryState::Skipped;
    if (skipped != m_toggle_offers_enable) {
        m_toggle_offers_enable = skipped;
        show_toggle_for(skipped);
    }
    const bool in_progress = entry_state_in_progress(state);
    if (in_progress == m_shows_progress_icon)
        return;
    m_shows_progress_icon = in_progress;
    if (!in_progress) {
        m_icon.set(m_default_icon);
        return;
    }
    try {
        auto pixbuf = in_progress_icon();
        if (pixbuf) {
            m_icon.set(pixbuf);
            return;
        }
    } catch (const Glib::Error&) {
        // Falls through to the named icon, which the theme resolves at draw time.
    }
    m_icon.set_from_icon_name(kInProgressIcon, Gtk::ICON_SIZE_BUTTON);
}

void FileRow::show_toggle_for(bool skipped)
{
    m_toggle_button.set_tooltip_text(skipped ? _("Enable Sync") : _("Disable Sync"));
    auto icon = Gio::ThemedIcon::create(skipped ? kIncludeIcon : kExcludeIcon);
    if (skipped)
        icon->append_name(kIncludeIconFallback);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set(Glib::RefPtr<const Gio::Icon>(icon), Gtk::ICON_SIZE_BUTTON);
    m_toggle_button.set_image(*image);
    m_toggle_button.get_image()->show();
}

EntryState FileRow::state() const { return m_state; }

bool FileRow::shows_state(EntryState state) const
{
    return m_state == state && m_shows_progress_icon == entry_state_in_progress(state);
}

const std::string& FileRow::get_full_path() const { return m_full_path; }

Glib::ustring FileRow::get_status_text() const { return m_status_label.get_text(); }

void FileRow::on_toggle_clicked()
{
    // Decided from the state shown now, which may be a live transfer state
    // rather than the state the list was built with.
    const bool enable = m_state == EntryState::Skipped;
    std::cout << "DEBUG: Toggle clicked. Status: '" << entry_state_message_id(m_state)
              << "' -> Action: " << (enable ? "Enable" : "Disable") << std::endl;
    signal_toggle_sync.emit(m_full_path, enable);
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
    if (m_hovered)
        m_stack.set_visible_child(kActionsPage);
}

void FileRow::hide_actions()
{
    if (!m_hovered)
        m_stack.set_visible_child(kStatusPage);
}

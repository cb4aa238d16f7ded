#include "ui/conflicts_page.h"

#include <glib/gi18n.h>
#include <glibmm/datetime.h>
#include <glibmm/miscutils.h>
#include <glibmm/ustring.h>
#include <gtkmm/button.h>
#include <gtkmm/separator.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/window.h>
#include <sigc++/adaptors/track_obj.h>

#include <algorithm>

#include "core/intents.h"
#include "core/status_report.h"
#include "core/sync_model.h"

namespace {

// The path as the user knows it: inside the sync folder.
std::string shown_path(const std::string& path, const std::string& sync_dir)
{
    return status_report::relative_to_sync_dir(path, sync_dir);
}

std::string modified_text(long long unix_time)
{
    const auto when = Glib::DateTime::create_now_local(static_cast<gint64>(unix_time));
    // TRANSLATORS: when the copy was last changed; the format is GLib's
    // g_date_time_format (%Y-%m-%d the date, %H:%M the time).
    return when ? when.format(_("changed on %Y-%m-%d at %H:%M")).raw() : std::string();
}

Gtk::Label& make_label(const Glib::ustring& text, bool dim = false)
{
    auto& label = *Gtk::make_managed<Gtk::Label>(text);
    label.set_xalign(0.0f);
    // Wrapped anywhere: a copy's name is long and has no spaces, and cut
    // short it would hide the part that tells copies apart.
    label.set_line_wrap(true);
    label.set_line_wrap_mode(Pango::WRAP_CHAR);
    label.set_selectable(true);
    if (dim)
        label.get_style_context()->add_class("dim-label");
    return label;
}

}  // namespace

ConflictsPage::ConflictsPage(SyncModel& model) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), m_model(model)
{
    set_margin_top(6);
    m_refusal.set_message_type(Gtk::MESSAGE_ERROR);
    m_refusal.set_show_close_button(true);
    m_refusal_label.set_line_wrap(true);
    m_refusal_label.set_xalign(0.0f);
    dynamic_cast<Gtk::Container*>(m_refusal.get_content_area())->add(m_refusal_label);
    m_refusal.signal_response().connect([this](int) { m_refusal.hide(); });
    pack_start(m_refusal, Gtk::PACK_SHRINK);

    m_empty.set_text(_("No conflicts. When a file changes both here and online, the client keeps your copy "
                       "beside the other, and it is listed here."));
    m_empty.set_line_wrap(true);
    m_empty.set_max_width_chars(60);
    m_empty.get_style_context()->add_class("dim-label");
    // Where the keyboard's focus goes once the last copy is settled.
    m_empty.set_selectable(true);
    pack_start(m_empty, Gtk::PACK_EXPAND_WIDGET);

    m_list.set_selection_mode(Gtk::SELECTION_NONE);
    m_list.set_header_func([](Gtk::ListBoxRow* row, Gtk::ListBoxRow* before) {
        if (before && !row->get_header())
            row->set_header(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL));
    });
    m_scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    m_scroller.add(m_list);
    pack_start(m_scroller, Gtk::PACK_EXPAND_WIDGET);

    show_all_children();
    m_refusal.set_no_show_all(true);
    m_refusal.hide();
    // The page may go before the model.
    m_model.conflict_copies().signal_changed.connect(sigc::track_obj([this] { render(); }, *this));
    m_model.intents().signal_conflict_refused().connect(sigc::track_obj(
        [this](const std::string& path, const std::string& error) { show_refusal(path, error); }, *this));
    render();
}

void ConflictsPage::render()
{
    // A copy settled from its row takes the row, and the keyboard's focus,
    // with it: the focus goes on to the row now in its place. A row whose
    // copy is still listed keeps it.
    const std::optional<int> focused = focused_row();
    const std::string focused_copy = focused ? m_listed.at(static_cast<std::size_t>(*focused)) : std::string();
    for (Gtk::Widget* row : m_list.get_children())
        m_list.remove(*row);
    m_listed.clear();
    const auto& copies = m_model.conflict_copies().copies();
    std::optional<int> kept;
    for (const auto& copy : copies) {
        if (copy.path == focused_copy)
            kept = static_cast<int>(m_listed.size());
        m_list.append(make_row(copy));
        m_listed.push_back(copy.path);
    }
    m_list.show_all();
    m_empty.set_visible(copies.empty());
    m_scroller.set_visible(!copies.empty());
    if (focused)
        focus_row(kept.value_or(*focused));
    signal_count_changed.emit(copies.size());
}

// The index of the row holding the keyboard's focus, if one does.
std::optional<int> ConflictsPage::focused_row()
{
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    Gtk::Widget* focus = window ? window->get_focus() : nullptr;
    if (!focus || !focus->is_ancestor(m_list))
        return std::nullopt;
    GtkWidget* row = gtk_widget_get_ancestor(focus->gobj(), GTK_TYPE_LIST_BOX_ROW);
    if (!row)
        return std::nullopt;
    return gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(row));
}

// The row at `index`, or the last when the list is shorter now; the
// page's text when no copy is left.
void ConflictsPage::focus_row(int index)
{
    const int rows = static_cast<int>(m_list.get_children().size());
    if (rows == 0) {
        m_empty.grab_focus();
        // Focused, a selectable label selects its text: nothing to copy here.
        m_empty.select_region(0, 0);
        return;
    }
    if (Gtk::ListBoxRow* row = m_list.get_row_at_index(std::min(index, rows - 1)))
        row->grab_focus();
}

Gtk::Widget& ConflictsPage::make_row(const ConflictCopies::Copy& copy)
{
    const std::string sync_dir = m_model.settings().sync_dir();
    auto& row = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    row.set_margin_top(8);
    row.set_margin_bottom(8);
    row.set_margin_start(8);
    row.set_margin_end(8);

    auto& name = make_label(shown_path(copy.path, sync_dir));
    name.get_style_context()->add_class("heading");
    row.pack_start(name, Gtk::PACK_SHRINK);
    // TRANSLATORS: the conflict copy's original, by its path in the sync
    // folder (%1), and when the copy was last changed (%2).
    row.pack_start(make_label(Glib::ustring::compose(_("Original: %1 · %2"), shown_path(copy.original_path, sync_dir),
                                                     modified_text(copy.modified_unix)),
                              true),
                   Gtk::PACK_SHRINK);

    auto& buttons = *Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    buttons.set_halign(Gtk::ALIGN_END);
    buttons.set_margin_top(4);
    struct Choice {
        const char* label;
        const char* intent;
        const char* tooltip;
    };
    static const Choice choices[] = {
        {N_("Keep This Copy"), Intents::keep_this_copy,
         N_("The copy takes the original's place; the original goes to the trash")},
        {N_("Keep the Other"), Intents::keep_the_other, N_("The copy goes to the trash")},
        {N_("Keep Both"), Intents::keep_both, N_("The copy is renamed to stand beside the original")},
    };
    const std::string path = copy.path;
    for (const Choice& choice : choices) {
        auto& button = *Gtk::make_managed<Gtk::Button>(_(choice.label));
        button.set_tooltip_text(_(choice.tooltip));
        const std::string intent = choice.intent;
        button.signal_clicked().connect([this, path, intent] { m_model.intents().activate(intent, path); });
        buttons.pack_start(button, Gtk::PACK_SHRINK);
    }
    row.pack_start(buttons, Gtk::PACK_SHRINK);
    // A screen reader names the row, focused, by its copy.
    auto& list_row = *Gtk::make_managed<Gtk::ListBoxRow>();
    list_row.add(row);
    list_row.get_accessible()->set_name(shown_path(copy.path, sync_dir));
    return list_row;
}

void ConflictsPage::show_refusal(const std::string& copy_path, const std::string& error)
{
    // TRANSLATORS: %1 is the copy's name, %2 why (a sentence).
    m_refusal_label.set_text(Glib::ustring::compose(_("%1 could not be settled. %2"),
                                                    Glib::path_get_basename(copy_path), error));
    m_refusal.show();
    m_refusal_label.show();
}

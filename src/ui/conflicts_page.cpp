#include "ui/conflicts_page.h"

#include <glib/gi18n.h>
#include <glibmm/datetime.h>
#include <glibmm/miscutils.h>
#include <glibmm/ustring.h>
#include <gtkmm/button.h>
#include <gtkmm/buttonbox.h>
#include <gtkmm/grid.h>
#include <gtkmm/listboxrow.h>
#include <sigc++/adaptors/track_obj.h>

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
    // g_date_time_format (%x is the date in the language's form, %H:%M the time).
    return when ? when.format(_("Kept on %x at %H:%M")).raw() : std::string();
}

Gtk::Label& make_label(const Glib::ustring& text, bool dim = false)
{
    auto& label = *Gtk::make_managed<Gtk::Label>(text);
    label.set_xalign(0.0f);
    label.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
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
    pack_start(m_empty, Gtk::PACK_EXPAND_WIDGET);

    m_list.set_selection_mode(Gtk::SELECTION_NONE);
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
    for (Gtk::Widget* row : m_list.get_children())
        m_list.remove(*row);
    const auto& copies = m_model.conflict_copies().copies();
    for (const auto& copy : copies)
        m_list.append(make_row(copy));
    m_list.show_all();
    m_empty.set_visible(copies.empty());
    m_scroller.set_visible(!copies.empty());
    signal_count_changed.emit(copies.size());
}

Gtk::Widget& ConflictsPage::make_row(const ConflictCopies::Copy& copy)
{
    const std::string sync_dir = m_model.settings().sync_dir();
    auto& grid = *Gtk::make_managed<Gtk::Grid>();
    grid.set_column_spacing(12);
    grid.set_row_spacing(2);
    grid.set_margin_top(6);
    grid.set_margin_bottom(6);
    grid.set_margin_start(6);
    grid.set_margin_end(6);

    auto& name = make_label(Glib::path_get_basename(copy.path));
    name.get_style_context()->add_class("heading");
    grid.attach(name, 0, 0, 1, 1);
    // TRANSLATORS: the conflict copy's original, by its path in the sync folder.
    grid.attach(make_label(Glib::ustring::compose(_("Original: %1"), shown_path(copy.original_path, sync_dir)), true), 0,
                1, 1, 1);
    grid.attach(make_label(modified_text(copy.modified_unix), true), 0, 2, 1, 1);
    name.set_hexpand(true);

    auto& buttons = *Gtk::make_managed<Gtk::ButtonBox>(Gtk::ORIENTATION_HORIZONTAL);
    buttons.set_layout(Gtk::BUTTONBOX_EXPAND);
    buttons.set_valign(Gtk::ALIGN_CENTER);
    const std::pair<const char*, const char*> choices[] = {
        {N_("Keep This Copy"), Intents::keep_this_copy},
        {N_("Keep the Other"), Intents::keep_the_other},
        {N_("Keep Both"), Intents::keep_both},
    };
    const std::string path = copy.path;
    for (const auto& [label, intent] : choices) {
        auto& button = *Gtk::make_managed<Gtk::Button>(_(label));
        const std::string name_of_intent = intent;
        button.signal_clicked().connect(
            [this, path, name_of_intent] { m_model.intents().activate(name_of_intent, path); });
        buttons.add(button);
    }
    // TRANSLATORS: tooltips of the three buttons.
    buttons.get_children()[0]->set_tooltip_text(_("The copy takes the original's place; the original goes to the trash"));
    buttons.get_children()[1]->set_tooltip_text(_("The copy goes to the trash"));
    buttons.get_children()[2]->set_tooltip_text(_("The copy is renamed to stand beside the original"));
    grid.attach(buttons, 1, 0, 1, 3);
    return grid;
}

void ConflictsPage::show_refusal(const std::string& copy_path, const std::string& error)
{
    // TRANSLATORS: %1 is the copy's name, %2 why (a sentence).
    m_refusal_label.set_text(Glib::ustring::compose(_("%1 could not be settled. %2"),
                                                    Glib::path_get_basename(copy_path), error));
    m_refusal.show();
    m_refusal_label.show();
}

/*
 * Shows why a sync run was stopped before deleting many items online and lets the user keep it
 * stopped or permit the deletion once. The supervisor's state drives it: the constructor reads the
 * state once and subscribes to changes, and each change refreshes the texts or hides the window
 * when the stop no longer stands. The buttons trigger the model's intents by action name.
 * Permission passes through a second, modal question, and only an accepting answer there reaches
 * the model.
 */
#include "ui/big_delete_window.h"

#include "core/account_entry.h"
#include "core/intents.h"
#include "core/sync_model.h"
#include "core/translation.h"

#include <glib/gi18n.h>
#include <glibmm/markup.h>
#include <glibmm/ustring.h>

namespace {

constexpr const char* window_title = N_("Sync stopped");
constexpr const char* heading = N_("Sync stopped: many files would be deleted online");

// The "app." prefix has to match the name under which the constructor inserts the model's action
// group; with another prefix the button would find no action and stay insensitive.
void act_as(Gtk::Button& button, const char* intent)
{
    const std::string detailed = std::string("app.") + intent;
    gtk_actionable_set_action_name(GTK_ACTIONABLE(button.gobj()), detailed.c_str());
}

}  // namespace

BigDeleteWindow::BigDeleteWindow(SyncModel& model) : m_model(model)
{
    set_default_size(480, -1);
    set_border_width(18);
    set_position(Gtk::WIN_POS_CENTER);
    // The buttons are the intents themselves: the guard that enables
    // "allow-deletion" only while the refusal stands greys them here too.
    insert_action_group("app", m_model.intents().group());

    // Gives title and heading their text; nothing else in the constructor does.
    set_account("");
    for (Gtk::Label* label : {&m_heading, &m_explanation, &m_item, &m_advice}) {
        label->set_line_wrap(true);
        label->set_max_width_chars(56);
        label->set_xalign(0);
        m_box.pack_start(*label, Gtk::PACK_SHRINK);
    }
    m_item.set_selectable(true);
    // Keeps show_all_children() below from revealing an empty path line; show_state() alone
    // decides whether it is visible.
    m_item.set_no_show_all(true);
    m_advice.set_text(_("If you did not mean to delete them, restore them in the sync folder and sync goes on "
                        "without deleting anything. Otherwise allow this deletion once."));

    m_open_button.set_label(_("Open Sync Folder"));
    act_as(m_open_button, Intents::open_folder);
    m_keep_button.set_label(_("Keep Sync Stopped"));
    act_as(m_keep_button, Intents::keep_stopped);
    m_allow_button.set_label(_("Allow This Deletion"));
    act_as(m_allow_button, Intents::allow_deletion);
    m_allow_button.get_style_context()->add_class("destructive-action");
    m_keep_button.signal_clicked().connect([this] { hide(); });
    m_buttons.set_layout(Gtk::BUTTONBOX_END);
    m_buttons.set_spacing(6);
    m_buttons.pack_start(m_open_button);
    m_buttons.pack_start(m_keep_button);
    m_buttons.pack_start(m_allow_button);
    m_box.pack_end(m_buttons, Gtk::PACK_SHRINK);
    add(m_box);
    show_all_children();
    // The safe answer has the focus: the selectable path would otherwise
    // take it and show itself selected.
    m_keep_button.set_can_default(true);
    m_keep_button.grab_default();
    set_focus(m_keep_button);

    SyncSupervisor& supervisor = m_model.supervisor();
    m_state_connection =
        supervisor.signal_state_changed().connect(sigc::mem_fun(*this, &BigDeleteWindow::show_state));
    // The signal reports only later changes, so a stop that already stands when the window is made
    // has to be read here.
    show_state(supervisor.state());
}

// Cut before the members go, so no state change can reach labels that are being destroyed.
BigDeleteWindow::~BigDeleteWindow() { m_state_connection.disconnect(); }

// The title and the first line both: a window manager may draw no title.
void BigDeleteWindow::set_account(const std::string& label)
{
    m_account_label = label;
    set_title(title_for_account(_(window_title), label));
    // The label is escaped because a bare ampersand or angle bracket in it would make the markup
    // invalid.
    m_heading.set_markup("<b>" + Glib::Markup::escape_text(title_for_account(_(heading), label)) + "</b>");
}

// A count of 0 means the number is unknown and selects the sentence without one; 1 gives "1 item",
// 1200 gives "1200 items" in English.
std::string BigDeleteWindow::explanation(const SyncState& state)
{
    if (state.big_delete_items > 0)
        return translation::count_text(
            "The OneDrive client stopped before deleting %d item online, to keep your data safe.",
            "The OneDrive client stopped before deleting %d items online, to keep your data safe.",
            state.big_delete_items);
    return _("The OneDrive client stopped before deleting a large number of items online, to keep your data safe.");
}

std::string BigDeleteWindow::named_item(const SyncState& state)
{
    if (state.big_delete_path.empty())
        return {};
    // TRANSLATORS: %1 is a path in the sync folder.
    return Glib::ustring::compose(_("It was about to delete: %1"), state.big_delete_path);
}

std::string BigDeleteWindow::question(const SyncState& state)
{
    if (state.big_delete_items > 0)
        return translation::count_text("Delete %d item online?", "Delete %d items online?",
                                       state.big_delete_items);
    return _("Delete the items online? The client did not say how many there are.");
}

// Never shows the window, only updates or hides it. Once the stop is over, an open question goes
// too, so it can't be answered for a stop that has passed.
void BigDeleteWindow::show_state(const SyncState& state)
{
    if (!is_big_delete_stop(state)) {
        if (m_question)
            m_question->hide();
        hide();
        return;
    }
    m_explanation.set_text(explanation(state));
    const std::string item = named_item(state);
    m_item.set_text(item);
    m_item.set_visible(!item.empty());
}

void BigDeleteWindow::ask_confirmation()
{
    const SyncState& state = m_model.supervisor().state();
    // Checked again here because Application::show_big_delete_window() calls this on confirm even
    // when no stop stands.
    if (!is_big_delete_stop(state))
        return;
    // Replacing the pointer destroys any earlier question, so at most one exists, worded with the
    // count of this moment.
    m_question = std::make_unique<Gtk::MessageDialog>(*this, question(state), false, Gtk::MESSAGE_WARNING,
                                                      Gtk::BUTTONS_NONE, true);
    m_question->set_title(get_title());
    // A screen reader names a message dialog by its kind ("Warning"); with
    // several accounts it says whose question this is instead.
    if (!m_account_label.empty())
        m_question->get_accessible()->set_name(get_title());
    m_question->set_secondary_text(_("They are deleted from OneDrive by one run of the client, then sync goes on. "
                                     "Nimbrel does not remember this permission."));
    m_question->add_button(_("_Cancel"), Gtk::RESPONSE_CANCEL);
    m_question->add_button(_("Delete Online"), Gtk::RESPONSE_ACCEPT)
        ->get_style_context()
        ->add_class("destructive-action");
    m_question->set_default_response(Gtk::RESPONSE_CANCEL);
    m_question->signal_response().connect([this](int response) {
        m_question->hide();
        // Closing the dialog or cancelling gives another response, so the model is not called. If
        // the model returns false, this window stays open with its choices.
        if (response == Gtk::RESPONSE_ACCEPT && m_model.allow_big_delete())
            hide();
    });
    m_question->show();
    m_question->present();
}

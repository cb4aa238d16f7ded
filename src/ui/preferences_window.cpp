/*
 * Builds a settings form and applies what differs from the values last loaded. The loaded values
 * are remembered beside the controls, and pending() and own_switches_changed() compare the two.
 * The program's own switches go through the first account, while the client options belong to the
 * account m_account points to. Loading sets m_loading, so that the change signals it causes are
 * ignored, and ends with one on_changed() that brings the resync note and the Apply button up to
 * date.
 */
#include "ui/preferences_window.h"

#include <glib/gi18n.h>
#include <glibmm/markup.h>
#include <glibmm/variant.h>
#include <gtkmm/separator.h>
#include <sigc++/adaptors/track_obj.h>

#include "core/accounts.h"
#include "core/atomic_file.h"
#include "core/client_files.h"
#include "core/client_config.h"
#include "core/sync_model.h"

namespace {

// Takes an untranslated message id and translates it here, so callers mark a literal with N_() and
// do not pass text that is already translated.
Gtk::Label* explanation_label(const char* text)
{
    auto* label = Gtk::make_managed<Gtk::Label>(_(text));
    label->set_line_wrap(true);
    label->set_max_width_chars(60);
    label->set_xalign(0);
    label->get_style_context()->add_class("dim-label");
    return label;
}

}  // namespace

// Both kinds of control give text, a switch "true" or "false", so that pending() can compare any
// of them with the applied value. One of check and entry must be set, as build_group() does;
// without a check the entry is used unasked.
std::string PreferencesWindow::Field::value() const
{
    if (check)
        return check->get_active() ? "true" : "false";
    return entry->get_text();
}

// Any text but "true" turns a switch off. Setting a control emits its change signal, so the caller
// holds m_loading meanwhile.
void PreferencesWindow::Field::show(const std::string& value)
{
    if (check)
        check->set_active(value == "true");
    else
        entry->set_text(value);
}

// The order matters: the controls are built first, then their signals are connected, and the
// values are loaded last. The client's version is taken once, from the first account, and decides
// which options the window offers whichever account is shown.
PreferencesWindow::PreferencesWindow(Accounts& accounts)
    : m_accounts(accounts),
      m_account(&accounts.first()),
      m_version(accounts.first().client().version()),
      // TRANSLATORS: a switch of Nimbrel's own in the Preferences window.
      m_autostart(_("Start Nimbrel at login"), false),
      m_notifications(_("Show Nimbrel's notifications"), false),
      m_close(_("_Close"), true),
      m_apply(_("_Apply"), true)
{
    set_title(_("Preferences"));
    set_default_size(560, 640);
    set_border_width(12);

    m_content.set_border_width(6);
    build_own_switches(m_content);
    build_account_choice(m_content);
    // TRANSLATORS: the headings of the client's options in the Preferences window.
    build_group(m_content, client_options::Group::Checking, N_("Checking"));
    build_group(m_content, client_options::Group::Bandwidth, N_("Bandwidth"));
    build_group(m_content, client_options::Group::Skipping, N_("What to skip"));
    build_group(m_content, client_options::Group::Direction, N_("Direction"));
    build_group(m_content, client_options::Group::Safety, N_("Safety"));
    build_group(m_content, client_options::Group::Notifications, N_("Notifications of the client"));
    // Without sideways scrolling the content's width becomes the least width of the window, which
    // is why the long texts inside wrap.
    m_scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    m_scroller.add(m_content);
    m_outer.pack_start(m_scroller, Gtk::PACK_EXPAND_WIDGET);

    for (auto* label : {&m_resync_note, &m_message}) {
        label->set_line_wrap(true);
        label->set_xalign(0);
        // Keeps show_all_children() below from showing these two labels while they have nothing to
        // say; on_changed() and show_message() show them.
        label->set_no_show_all(true);
        m_outer.pack_start(*label, Gtk::PACK_SHRINK);
    }
    m_resync_note.set_text(_("The client compares the whole sync folder with OneDrive again (a resync) after "
                             "these changes before it syncs anything; with many files this takes a while."));
    m_buttons.pack_end(m_apply, Gtk::PACK_SHRINK);
    m_buttons.pack_end(m_close, Gtk::PACK_SHRINK);
    m_outer.pack_start(m_buttons, Gtk::PACK_SHRINK);
    add(m_outer);

    m_apply.set_can_default(true);
    m_apply.signal_clicked().connect(sigc::mem_fun(*this, &PreferencesWindow::on_apply));
    m_close.signal_clicked().connect([this] { hide(); });
    m_autostart.signal_toggled().connect(sigc::mem_fun(*this, &PreferencesWindow::on_changed));
    m_notifications.signal_toggled().connect(sigc::mem_fun(*this, &PreferencesWindow::on_changed));
    // The build_group() calls above have filled m_fields by now; a field added after this loop
    // would not wake on_changed().
    for (auto& field : m_fields) {
        if (field.check)
            field.check->signal_toggled().connect(sigc::mem_fun(*this, &PreferencesWindow::on_changed));
        else
            field.entry->signal_changed().connect(sigc::mem_fun(*this, &PreferencesWindow::on_changed));
    }
    // Connected to run before the window's default handler, which would pass the key to the
    // focused widget first.
    signal_key_press_event().connect(sigc::mem_fun(*this, &PreferencesWindow::on_key), false);
    m_account_picker.signal_changed().connect(sigc::mem_fun(*this, &PreferencesWindow::on_account_chosen));
    // track_obj() ties the lambda to this window, so the connection ends with it; a bare lambda
    // would still be called with a dead pointer. mem_fun() does the same for the other handlers.
    m_accounts.signal_added().connect(sigc::track_obj([this](SyncModel&) { list_accounts(); }, *this));
    m_accounts.signal_removing().connect(sigc::mem_fun(*this, &PreferencesWindow::on_account_removing));
    show_all_children();
    // Must follow show_all_children(), which shows the account choice as well: this hides it again
    // when there is just one account.
    list_accounts();
    reload();
    set_default(m_apply);
}

PreferencesWindow::~PreferencesWindow() = default;

void PreferencesWindow::build_own_switches(Gtk::Box& content)
{
    auto* heading = Gtk::make_managed<Gtk::Label>();
    heading->set_markup(Glib::ustring("<b>") + Glib::Markup::escape_text(_("Nimbrel")) + "</b>");
    heading->set_xalign(0);
    content.pack_start(*heading, Gtk::PACK_SHRINK);
    content.pack_start(m_autostart, Gtk::PACK_SHRINK);
    content.pack_start(m_notifications, Gtk::PACK_SHRINK);
    build_tray_choice(content);
}

// Above the client options, while there are several accounts: whose they
// are, and the file they go to.
void PreferencesWindow::build_account_choice(Gtk::Box& content)
{
    // The separator is part of m_account_choice, so it disappears with the rest when there is no
    // choice to make.
    m_account_choice.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK, 4);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    // TRANSLATORS: the choice of the account whose client options the Preferences window shows.
    auto* label = Gtk::make_managed<Gtk::Label>(_("Client options of the acc_ount:"), true);
    label->set_xalign(0);
    label->set_mnemonic_widget(m_account_picker);
    m_account_picker.get_accessible()->set_name(_("Client options of the account"));
    row->pack_start(*label, Gtk::PACK_SHRINK);
    row->pack_start(m_account_picker, Gtk::PACK_SHRINK);
    m_account_choice.pack_start(*row, Gtk::PACK_SHRINK);
    m_account_file.set_line_wrap(true);
    m_account_file.set_max_width_chars(60);
    m_account_file.set_xalign(0);
    m_account_file.set_selectable(true);
    m_account_file.get_style_context()->add_class("dim-label");
    m_account_choice.pack_start(m_account_file, Gtk::PACK_SHRINK);
    content.pack_start(m_account_choice, Gtk::PACK_SHRINK);
}

// Fills the picker anew and selects m_account in it, so m_account must be set before the call. An
// account about to go can still be among the models, so it is passed as `leaving` and skipped: of
// two accounts with one leaving, one is listed and the choice is hidden.
void PreferencesWindow::list_accounts(const SyncModel* leaving)
{
    const bool loading = m_loading;
    // Emptying the picker and selecting in it emit its changed signal, which would lead through
    // on_account_chosen() back here. The earlier value is put back at the end, not false, so that
    // a caller that is itself loading stays so.
    m_loading = true;
    m_account_picker.remove_all();
    std::size_t listed = 0;
    for (const auto& account : m_accounts.models()) {
        if (account.get() == leaving)
            continue;
        m_account_picker.append(account->account_name(), account_display_name(account->account()));
        ++listed;
    }
    m_account_picker.set_active_id(m_account->account_name());
    m_loading = loading;
    m_account_choice.set_visible(listed > 1);
}

// A name that finds no account falls back to the first. The client options are read anew, so
// values typed for the previous account and not applied are dropped; the program's own switches
// keep theirs.
void PreferencesWindow::show_account(const std::string& name)
{
    SyncModel* account = m_accounts.find(name);
    m_account = account ? account : &m_accounts.first();
    list_accounts();
    reload_client_options();
}

const std::string& PreferencesWindow::account_name() const { return m_account->account_name(); }

void PreferencesWindow::on_account_chosen()
{
    if (m_loading)
        return;
    show_account(m_account_picker.get_active_id());
}

// Called before the account's model goes: the window lets go of it.
void PreferencesWindow::on_account_removing(SyncModel& account)
{
    // When another account goes, the picker alone changes, and what was typed for the account
    // shown stays.
    if (m_account != &account) {
        list_accounts(&account);
        return;
    }
    m_account = &m_accounts.first();
    list_accounts(&account);
    reload_client_options();
}

void PreferencesWindow::build_tray_choice(Gtk::Box& content)
{
    using Choice = Settings::TrayChoice;
    // TRANSLATORS: the choices of which tray Nimbrel's icon goes to, in the Preferences window.
    const std::pair<Choice, const char*> choices[] = {
        {Choice::Automatic, N_("Whichever tray the desktop has")},
        {Choice::StatusNotifier, N_("Only a StatusNotifierItem tray (KDE, GNOME, Wayland panels)")},
        {Choice::XEmbed, N_("Only an XEmbed tray (X11 panels)")},
        {Choice::None, N_("No tray icon")},
    };
    auto* label = Gtk::make_managed<Gtk::Label>(_("Tray icon"));
    label->set_xalign(0);
    content.pack_start(*label, Gtk::PACK_SHRINK);
    // Sharing one group makes the buttons exclude one another. GTK turns the first one on until
    // reload() selects the applied choice.
    Gtk::RadioButton::Group group;
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    box->set_margin_start(12);
    for (const auto& [choice, text] : choices) {
        auto* button = Gtk::make_managed<Gtk::RadioButton>(group, _(text));
        if (auto* label = dynamic_cast<Gtk::Label*>(button->get_child())) {
            label->set_line_wrap(true);
            label->set_max_width_chars(60);
        }
        // A new choice toggles two buttons, the one going off as well, so on_changed() can run
        // twice for one click; it works everything out from the controls, so that does no harm.
        button->signal_toggled().connect(sigc::mem_fun(*this, &PreferencesWindow::on_changed));
        box->pack_start(*button, Gtk::PACK_SHRINK);
        m_tray_buttons.emplace_back(choice, button);
    }
    content.pack_start(*box, Gtk::PACK_SHRINK);
    box->pack_start(*explanation_label(N_("Takes effect at once. Without a tray icon, the main window stays open, and "
                                          "closing it quits Nimbrel.")),
                    Gtk::PACK_SHRINK);
}

// With no button active the applied choice is returned, which own_switches_changed() then sees as
// no change.
Settings::TrayChoice PreferencesWindow::tray_choice() const
{
    for (const auto& [choice, button] : m_tray_buttons) {
        if (button->get_active())
            return choice;
    }
    return m_tray_applied;
}

void PreferencesWindow::build_group(Gtk::Box& content, client_options::Group group, const char* heading)
{
    std::vector<const client_options::Option*> options;
    for (const auto* option : client_options::for_version(m_version)) {
        if (option->group == group)
            options.push_back(option);
    }
    // Leaves before the separator and heading are added, so a group with no option for this
    // version takes no room.
    if (options.empty())
        return;
    content.pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK, 4);
    auto* title = Gtk::make_managed<Gtk::Label>();
    title->set_markup(Glib::ustring("<b>") + Glib::Markup::escape_text(_(heading)) + "</b>");
    title->set_xalign(0);
    content.pack_start(*title, Gtk::PACK_SHRINK);
    for (const auto* option : options) {
        Field field;
        // m_fields keeps this pointer after the function returns, so the option must live as long
        // as the window.
        field.option = option;
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        if (option->kind == client_options::Kind::Switch) {
            field.check = Gtk::make_managed<Gtk::CheckButton>(_(option->title));
            box->pack_start(*field.check, Gtk::PACK_SHRINK);
        } else {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
            auto* label = Gtk::make_managed<Gtk::Label>(_(option->title));
            label->set_xalign(0);
            field.entry = Gtk::make_managed<Gtk::Entry>();
            label->set_mnemonic_widget(*field.entry);
            field.entry->get_accessible()->set_name(_(option->title));
            // Enter in the entry presses the window's default button, which is Apply.
            field.entry->set_activates_default(true);
            if (option->kind == client_options::Kind::Number) {
                // A hint for on-screen keyboards; it does not keep other characters out, so
                // pending() may hold text that is not a number.
                field.entry->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
                field.entry->set_width_chars(12);
                row->pack_start(*label, Gtk::PACK_SHRINK);
                row->pack_end(*field.entry, Gtk::PACK_SHRINK);
            } else {
                row->pack_start(*label, Gtk::PACK_SHRINK);
                row->pack_start(*field.entry, Gtk::PACK_EXPAND_WIDGET);
            }
            box->pack_start(*row, Gtk::PACK_SHRINK);
        }
        box->pack_start(*explanation_label(option->explanation), Gtk::PACK_SHRINK);
        content.pack_start(*box, Gtk::PACK_SHRINK);
        m_fields.push_back(field);
    }
}

void PreferencesWindow::reload()
{
    m_loading = true;
    Settings& settings = m_accounts.first().settings();
    m_autostart_applied = settings.autostart();
    m_notifications_applied = settings.notifications_enabled();
    m_autostart.set_active(m_autostart_applied);
    m_notifications.set_active(m_notifications_applied);
    m_tray_applied = settings.tray();
    // GTK ignores turning off the one active button of a group; the old choice goes off when the
    // loop turns the applied one on.
    for (const auto& [choice, button] : m_tray_buttons)
        button->set_active(choice == m_tray_applied);
    m_loading = false;
    // Sets m_loading again for its own part, and its closing on_changed() covers the switches
    // loaded above too.
    reload_client_options();
}

void PreferencesWindow::reload_client_options()
{
    m_loading = true;
    // Stays empty when there is no configuration file, its link has no target or it cannot be
    // read; the fields then show what current_value() gives for an empty text.
    std::string text;
    const auto config = client_files::config_file(m_account->client().config_dir());
    if (config) {
        if (const auto target = link_target(*config))
            text = client_config::read_file_text(*target).value_or("");
    }
    // TRANSLATORS: %1 is the path of the account's client configuration file.
    m_account_file.set_text(config ? Glib::ustring::compose(_("Written to %1"), *config) : Glib::ustring());
    for (auto& field : m_fields) {
        field.applied = client_options::current_value(*field.option, text, m_version);
        field.show(field.applied);
    }
    m_loading = false;
    m_message.hide();
    on_changed();
}

// The options whose control differs from the value loaded, by key. Values are compared as text:
// with "10" applied, "010" counts as a change, and typing "10" again takes it out.
std::map<std::string, std::string> PreferencesWindow::pending() const
{
    std::map<std::string, std::string> changes;
    for (const auto& field : m_fields) {
        if (field.value() != field.applied)
            changes[field.option->key] = field.value();
    }
    return changes;
}

bool PreferencesWindow::own_switches_changed() const
{
    return m_autostart.get_active() != m_autostart_applied ||
           m_notifications.get_active() != m_notifications_applied || tray_choice() != m_tray_applied;
}

void PreferencesWindow::on_changed()
{
    if (m_loading)
        return;
    const auto changes = pending();
    bool resync = false;
    // One change that calls for a resync is enough to show the note. The keys come from the
    // fields' own options, so find() must know each of them: its result is used without a check.
    for (const auto& [key, value] : changes)
        resync = resync || client_options::needs_resync(*client_options::find(key), m_version);
    m_resync_note.set_visible(resync);
    m_apply.set_sensitive(!changes.empty() || own_switches_changed());
}

void PreferencesWindow::on_apply()
{
    const auto changes = pending();
    // The client options go first because they can be refused. The return then leaves the
    // program's switches unapplied too, still pending and with Apply active.
    if (!changes.empty()) {
        const auto result = m_account->apply_client_options(changes);
        if (!result.error.empty()) {
            // Nothing was written: the values stay as typed, to be mended.
            show_message(result.error, true);
            return;
        }
    }
    // The program's switches, once, whichever account is shown.
    auto group = m_accounts.first().intents().group();
    if (m_autostart.get_active() != m_autostart_applied)
        group->change_action_state(Intents::autostart, Glib::Variant<bool>::create(m_autostart.get_active()));
    if (m_notifications.get_active() != m_notifications_applied)
        group->change_action_state(Intents::notifications, Glib::Variant<bool>::create(m_notifications.get_active()));
    if (tray_choice() != m_tray_applied)
        group->change_action_state(Intents::tray,
                                   Glib::Variant<Glib::ustring>::create(Settings::tray_name(tray_choice())));
    // Reads back what the settings now hold instead of assuming that the requests took effect. It
    // also hides the message label, so the message has to be shown after it.
    reload();
    show_message(_("The settings were saved."), false);
}

void PreferencesWindow::show_message(const std::string& text, bool error)
{
    m_message.set_text(text);
    // The label serves failures and successes alike, so a success must take off the class an
    // earlier failure left.
    auto style = m_message.get_style_context();
    if (error)
        style->add_class("error");
    else
        style->remove_class("error");
    m_message.show();
}

bool PreferencesWindow::on_key(GdkEventKey* event)
{
    if (event->keyval == GDK_KEY_Escape) {
        // Hiding neither applies nor resets anything: typed values stay in the controls until the
        // next reload. Returning true ends the handling of the key here.
        hide();
        return true;
    }
    return false;
}

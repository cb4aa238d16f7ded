#include "ui/main_menu_bar.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <glib/gi18n.h>
#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include <string>
#include <utility>
#include <vector>

#include "core/sync_model.h"

namespace {

constexpr char kSettingsIcon[] = "applications-system";

// TRANSLATORS: beside a switch of the settings menu, what it is set to.
const char* on_off(bool on) { return on ? C_("switch", "ON") : C_("switch", "OFF"); }

// The menu item with its mnemonic label, opened with Alt and its letter;
// `label` is a message id.
Gtk::MenuItem* make_item(const char* label) { return Gtk::make_managed<Gtk::MenuItem>(_(label), true); }

// The menu item with a shortcut of the desktop's, shown beside it. Every
// shortcut has a modifier, so that no stray key press quits the program.
Gtk::MenuItem* make_item(const char* label, guint key, Gdk::ModifierType modifiers,
                         const Glib::RefPtr<Gtk::AccelGroup>& accel_group, Gtk::AccelFlags flags)
{
    auto* item = make_item(label);
    item->add_accelerator("activate", accel_group, key, modifiers, flags);
    return item;
}

}  // namespace

MainMenuBar::MainMenuBar(SyncModel& model, const char* intent_prefix, const Glib::RefPtr<Gtk::AccelGroup>& accel_group)
    : m_model(model)
{
    build_file_menu(intent_prefix, accel_group);
    build_settings_menu();
    // The switches follow the model, whoever changed it; the menu's
    // connections go with it.
    m_model.settings().signal_changed().connect(
        sigc::track_obj([this](Settings::Key) { show_switches(); }, *this));
    m_model.supervisor().signal_running_changed().connect(
        sigc::track_obj([this](bool) { show_switches(); }, *this));
    m_model.intents().group()->signal_action_enabled_changed().connect(
        sigc::mem_fun(*this, &MainMenuBar::on_intent_enabled_changed));
}

void MainMenuBar::build_file_menu(const char* intent_prefix, const Glib::RefPtr<Gtk::AccelGroup>& accel_group)
{
    auto* file_menu = Gtk::make_managed<Gtk::Menu>();
    // Only Quit has a shortcut of its own: removal must never be one key
    // away, and the other items are rare. Alt+F and the item's letter reach
    // them; F10 opens the menu bar (GTK's default).
    // Each item is its intent's action: greyed while the model says the
    // intent cannot be used, and the shortcut goes through it as a click does.
    const auto use_intent = [intent_prefix](Gtk::MenuItem* item, const char* name) {
        const std::string detailed = std::string(intent_prefix) + "." + name;
        gtk_actionable_set_action_name(GTK_ACTIONABLE(item->gobj()), detailed.c_str());
    };
    auto* preferences_item = make_item(N_("_Preferences"));
    use_intent(preferences_item, Intents::preferences);
    auto* about_item = make_item(N_("_About"));
    use_intent(about_item, Intents::about);
    auto* add_item = make_item(N_("A_dd Account…"));
    use_intent(add_item, Intents::add_account);
    auto* remove_item = make_item(N_("_Remove Account"));
    use_intent(remove_item, Intents::remove_account);
    auto* quit_item = make_item(N_("_Quit"), GDK_KEY_q, Gdk::CONTROL_MASK, accel_group, Gtk::ACCEL_VISIBLE);
    use_intent(quit_item, Intents::quit);
    file_menu->append(*preferences_item);
    file_menu->append(*about_item);
    file_menu->append(*add_item);
    file_menu->append(*remove_item);
    file_menu->append(*quit_item);
    auto* file_item = make_item(N_("_File"), GDK_KEY_f, Gdk::MOD1_MASK, accel_group, Gtk::AccelFlags(0));
    file_item->set_submenu(*file_menu);
    append(*file_item);
}

void MainMenuBar::build_settings_menu()
{
    auto* settings_menu = Gtk::make_managed<Gtk::Menu>();
    auto* settings_item = Gtk::make_managed<Gtk::MenuItem>();
    settings_item->add(*Gtk::make_managed<Gtk::Image>(Glib::ustring(kSettingsIcon), Gtk::ICON_SIZE_MENU));
    settings_item->set_tooltip_text(_("Settings"));
    settings_item->set_submenu(*settings_menu);

    struct SwitchRow {
        const char* label;
        Gtk::Switch*& toggle;
        Gtk::Label*& state_label;
        bool (MainMenuBar::*handler)(bool);
    };
    const SwitchRow rows[] = {
        {N_("Enable Sync"), m_sync_switch, m_sync_state_label, &MainMenuBar::on_sync_toggled},
        {N_("Start on login"), m_autostart_switch, m_autostart_state_label, &MainMenuBar::on_autostart_toggled},
        {N_("Enable Notifications"), m_notifications_switch, m_notifications_state_label,
         &MainMenuBar::on_notifications_toggled},
    };

    std::vector<Gtk::MenuItem*> row_items;
    for (const auto& row : rows) {
        auto* item = Gtk::make_managed<Gtk::MenuItem>();
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
        row.toggle = Gtk::make_managed<Gtk::Switch>();
        row.state_label = Gtk::make_managed<Gtk::Label>("");
        auto* text = Gtk::make_managed<Gtk::Label>(_(row.label), false);
        text->set_xalign(0.0f);  // the three texts line up on the left
        box->pack_start(*text, true, true, 0);
        box->pack_start(*row.toggle, false, false, 0);
        box->pack_start(*row.state_label, false, false, 0);
        item->add(*box);
        settings_menu->append(*item);
        row_items.push_back(item);
    }

    m_sync_row = row_items.front();
    m_sync_row->set_sensitive(m_model.intents().enabled(Intents::sync));
    show_switches();

    // Before the default handler, which then commits the state (every handler
    // answers false).
    for (const auto& row : rows)
        row.toggle->signal_state_set().connect(sigc::mem_fun(*this, row.handler), false);

    // A click anywhere on a row flips its switch, not only on the switch.
    // Activating the switch would flip it only at the end of its slide
    // animation, which stops when the menu closes on the button's release;
    // setting the state raises the state-set signal at once.
    for (std::size_t i = 0; i < row_items.size(); ++i) {
        Gtk::Switch* toggle = rows[i].toggle;
        row_items[i]->signal_button_press_event().connect([toggle](GdkEventButton*) {
            toggle->set_active(!toggle->get_active());
            return true;
        });
    }

    // It sits right after "_File": the menu bar's right-justified flag is
    // deprecated, and the expand and alignment that replace it are ignored by
    // GtkMenuBar's layout.
    append(*settings_item);
}

// The switches show what the model has; a switch moved to what the model
// already says is no request from the user.
void MainMenuBar::show_switches()
{
    const Settings& settings = m_model.settings();
    const std::pair<Gtk::Switch*, bool> shown[] = {
        {m_sync_switch, m_model.supervisor().running()},
        {m_autostart_switch, settings.autostart()},
        {m_notifications_switch, settings.notifications_enabled()},
    };
    for (const auto& [toggle, on] : shown)
        if (toggle && toggle->get_active() != on)
            toggle->set_active(on);
    const std::pair<Gtk::Label*, bool> labels[] = {
        {m_sync_state_label, m_model.supervisor().running()},
        {m_autostart_state_label, settings.autostart()},
        {m_notifications_state_label, settings.notifications_enabled()},
    };
    for (const auto& [label, on] : labels)
        if (label)
            label->set_text(on_off(on));
}

bool MainMenuBar::on_sync_toggled(bool state)
{
    if (state != m_model.supervisor().running())
        ask_switch_state(Intents::sync, state);
    m_sync_state_label->set_text(on_off(state));
    return false;
}

bool MainMenuBar::on_autostart_toggled(bool state)
{
    if (state != m_model.settings().autostart())
        ask_switch_state(Intents::autostart, state);
    m_autostart_state_label->set_text(on_off(state));
    return false;
}

bool MainMenuBar::on_notifications_toggled(bool state)
{
    if (state != m_model.settings().notifications_enabled())
        ask_switch_state(Intents::notifications, state);
    m_notifications_state_label->set_text(on_off(state));
    return false;
}

// The switches ask for a state; what the model made of it shows once the
// switch's own signal is over (a state the model refused flips it back).
void MainMenuBar::ask_switch_state(const char* intent, bool state)
{
    m_model.intents().group()->change_action_state(intent, Glib::Variant<bool>::create(state));
    Glib::signal_idle().connect_once(sigc::track_obj([this] { show_switches(); }, *this));
}

void MainMenuBar::on_intent_enabled_changed(const Glib::ustring& name, bool enabled)
{
    if (name == Intents::sync && m_sync_row)
        m_sync_row->set_sensitive(enabled);
}

#include "ui/nimbrel.h"

#include <gtkmm/aboutdialog.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>
#include <glib/gi18n.h>
#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include <iostream>

#include "core/sync_model.h"
#include "core/sync_state.h"
#include "ui/entry_icons.h"
#include "version.h"

namespace {

constexpr const char* kIdleStatus = N_("Sync: Idle");
constexpr const char* kStartingStatus = N_("Sync: Starting...");
constexpr const char* kStoppedStatus = N_("Sync: Stopped");
constexpr const char* kServiceStatus = N_("Sync: Run by the client's own service");
constexpr const char* kOtherClientStatus = N_("Sync: Run by another OneDrive client");
constexpr const char* kTakeOverFromService = N_("Stop the service and let Nimbrel run the client");
constexpr const char* kTakeOverFromOtherClient = N_("Stop the other client and let Nimbrel run it");

// The phases in which a client outside Nimbrel syncs, and the bar offers to
// take over.
bool run_elsewhere(SyncState::Phase phase)
{
    return phase == SyncState::Phase::ServiceManaged || phase == SyncState::Phase::OtherClient;
}
constexpr char kSettingsIcon[] = "applications-system";

void log(const char* text) { std::cout << "DEBUG: " << text << std::endl; }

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

// The modifiers that tell shortcuts apart (not Caps Lock or Num Lock).
Gdk::ModifierType shortcut_modifiers(const GdkEventKey* event)
{
    return Gdk::ModifierType(event->state & gtk_accelerator_get_default_mod_mask());
}

}  // namespace

Nimbrel::Nimbrel(SyncModel& model, const std::string& sync_dir)
    : m_model(model), m_sync_dir(sync_dir), m_activity_view(sync_dir)
{
    log("Nimbrel constructor - START");
    set_title("Nimbrel");
    set_default_size(600, 400);
    set_border_width(10);
    log("Window properties set");

    log("ListBox created");

    // The list is filled before the menu bar exists.
    log("About to populate file list...");
    populate_file_list();
    log("File list populated");

    m_scrolled_window.add(m_file_list);
    m_file_list.set_adjustment(m_scrolled_window.get_vadjustment());
    m_scrolled_window.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    log("ScrolledWindow configured");
    m_overlay.add(m_scrolled_window);
    log("Overlay configured");

    log("About to create menu bar...");
    m_accel_group = Gtk::AccelGroup::create();
    add_accel_group(m_accel_group);
    create_menu_bar();
    log("Menu bar created");

    build_pages();
    build_service_bar();
    build_settings_bar();
    m_main_box.set_orientation(Gtk::ORIENTATION_VERTICAL);
    m_main_box.pack_start(m_menu_bar, Gtk::PACK_SHRINK, 0);
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    header->set_margin_top(6);
    header->set_margin_bottom(6);
    header->pack_start(m_header_label, Gtk::PACK_EXPAND_WIDGET);
    // A header wrapped onto several lines leaves the switcher its own height.
    m_page_switcher.set_valign(Gtk::ALIGN_START);
    header->pack_end(m_page_switcher, Gtk::PACK_SHRINK);
    m_main_box.pack_start(*header, Gtk::PACK_SHRINK, 0);
    m_main_box.pack_start(m_settings_bar, Gtk::PACK_SHRINK, 0);
    m_main_box.pack_start(m_service_bar, Gtk::PACK_SHRINK, 0);
    m_main_box.pack_start(m_pages, Gtk::PACK_EXPAND_WIDGET, 0);

    m_status_label.set_text(_(kIdleStatus));
    m_status_label.set_halign(Gtk::ALIGN_START);
    m_status_label.set_margin_start(6);
    m_status_label.set_margin_top(3);
    m_status_label.set_margin_bottom(3);
    auto* status_box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    status_box->get_style_context()->add_class("dim-label");
    status_box->pack_start(m_status_label, Gtk::PACK_SHRINK);
    m_main_box.pack_end(*status_box, Gtk::PACK_SHRINK);
    m_main_box.pack_end(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    log("Main box configured");

    add(m_main_box);
    log("Main box added to window");

    log("Preparing children (but not showing window)...");
    show_all_children();
    m_service_bar.hide();
    if (m_model.settings().broken_copy().empty())
        m_settings_bar.hide();
    hide();

    // Rows still to be made follow the window on and off screen.
    m_listing_follows.push_back(signal_map().connect([this] { continue_listing(); }));
    m_listing_follows.push_back(signal_unmap().connect([this] {
        stop_listing_ticks();
        continue_listing();
    }));
    connect_model();
    on_state_changed(m_model.supervisor().state());
    log("Nimbrel constructor - END");
}

Nimbrel::~Nimbrel()
{
    if (m_waiting_rows_tick != 0)
        remove_tick_callback(m_waiting_rows_tick);
    stop_listing_ticks();
    m_listing_idle.disconnect();
    // The window is unmapped as it goes, after the entries.
    for (auto& connection : m_listing_follows)
        connection.disconnect();
    // The pages go before the switcher; left on them, it would ask the
    // stack about each page as the page is taken away (and GTK warns).
    m_page_switcher.unset_stack();
    m_frame_laid_out.disconnect();
    for (auto& connection : m_model_connections)
        connection.disconnect();
}

void Nimbrel::build_pages()
{
    m_pages.add(m_overlay, "files", _("Files"));
    m_pages.add(m_activity_view, "activity", _("Activity"));
    m_page_switcher.set_stack(m_pages);
    // Wrapped, not cut: the reason sync stopped is the one thing it must
    // say whole, at any width of the window.
    m_header_label.set_halign(Gtk::ALIGN_START);
    m_header_label.set_xalign(0.0f);
    m_header_label.set_line_wrap(true);
    m_header_label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    m_header_label.get_style_context()->add_class("heading");
    m_activity_view.signal_open_location.connect(
        [this](const std::string& path) { activate_intent(Intents::show_entry, path); });
    // The header is kept current only while someone can see it.
    m_header_timer.signal_text.connect([this](const std::string& text) { m_header_label.set_text(text); });
    signal_show().connect([this] { m_header_timer.start(); });
    signal_hide().connect([this] { m_header_timer.stop(); });
}

void Nimbrel::build_service_bar()
{
    m_service_bar.set_message_type(Gtk::MESSAGE_INFO);
    m_service_label.set_line_wrap(true);
    m_service_label.set_xalign(0.0f);
    dynamic_cast<Gtk::Container*>(m_service_bar.get_content_area())->add(m_service_label);
    m_take_over_button = m_service_bar.add_button(_(kTakeOverFromService), Gtk::RESPONSE_ACCEPT);
    m_service_bar.signal_response().connect([this](int) { activate_intent(Intents::take_over_service); });
}

void Nimbrel::build_settings_bar()
{
    m_settings_bar.set_message_type(Gtk::MESSAGE_WARNING);
    m_settings_bar.set_show_close_button(true);
    m_settings_label.set_line_wrap(true);
    m_settings_label.set_xalign(0.0f);
    // TRANSLATORS: %1 is the path of the copy.
    m_settings_label.set_text(Glib::ustring::compose(
        _("Your settings file could not be read, so the settings were written anew. What it held was kept as %1."),
        m_model.settings().broken_copy()));
    dynamic_cast<Gtk::Container*>(m_settings_bar.get_content_area())->add(m_settings_label);
    m_settings_bar.signal_response().connect([this](int) { m_settings_bar.hide(); });
}

void Nimbrel::on_state_changed(const SyncState& state)
{
    m_header_timer.set_state(state);
    // "Starting..." for as long as the network is away would be a lie: the
    // status line says what the header says, and the run's own words come
    // back with the network.
    const bool from_state = says_state_in_status_line(state);
    if (from_state || m_status_from_state)
        show_status_line(run_status_line(m_model.supervisor().running()));
    m_status_from_state = from_state;
    const bool service = run_elsewhere(state.phase);
    if (service) {
        m_service_label.set_text(sync_state_summary(state));
        m_take_over_button->set_label(
            _(state.phase == SyncState::Phase::OtherClient ? kTakeOverFromOtherClient : kTakeOverFromService));
    }
    if (service != m_service_bar.get_visible())
        m_service_bar.set_visible(service);
}

// Offline, or run by the service: the state is what the status line says,
// whatever the run's own last words were ("Starting..." would be a lie).
bool Nimbrel::says_state_in_status_line(const SyncState& state)
{
    return state.phase == SyncState::Phase::Offline || run_elsewhere(state.phase);
}

// The status line when a run starts or ends. A new try while offline is
// still offline.
Glib::ustring Nimbrel::run_status_line(bool running) const
{
    const SyncState& state = m_model.supervisor().state();
    if (state.phase == SyncState::Phase::Offline)
        return sync_state_summary(state);
    if (state.phase == SyncState::Phase::ServiceManaged)
        return _(kServiceStatus);
    if (state.phase == SyncState::Phase::OtherClient)
        return _(kOtherClientStatus);
    return _(running ? kStartingStatus : kStoppedStatus);
}

void Nimbrel::connect_model()
{
    m_model_connections.push_back(
        m_model.supervisor().signal_state_changed().connect(sigc::mem_fun(*this, &Nimbrel::on_state_changed)));
    ActivityLog& activity = m_model.activity();
    if (!activity.empty()) {
        auto held = activity.newest_first();
        m_activity_view.add_events(std::vector<ActivityEvent>(held.rbegin(), held.rend()));
    }
    m_model_connections.push_back(
        activity.signal_added.connect(sigc::mem_fun(m_activity_view, &ActivityView::add_events)));
    SyncSupervisor& supervisor = m_model.supervisor();
    m_model_connections.push_back(supervisor.signal_activity().connect(sigc::mem_fun(*this, &Nimbrel::apply_activity)));
    m_model_connections.push_back(
        supervisor.signal_running_changed().connect(sigc::mem_fun(*this, &Nimbrel::on_running_changed)));
    m_model_connections.push_back(m_model.settings().signal_changed().connect([this](Settings::Key) { show_switches(); }));
    Intents& intents = m_model.intents();
    m_model_connections.push_back(
        intents.signal_surface_asked().connect(sigc::mem_fun(*this, &Nimbrel::on_surface_asked)));
    m_model_connections.push_back(intents.signal_exclusion_failed().connect(
        [this](bool excluded, const std::string& error) {
            show_action_failure(excluded ? _("Could not exclude the entry from sync")
                                         : _("Could not include the entry in sync"),
                                error);
        }));
    m_model_connections.push_back(intents.group()->signal_action_enabled_changed().connect(
        sigc::mem_fun(*this, &Nimbrel::on_intent_enabled_changed)));
}

void Nimbrel::create_menu_bar()
{
    auto* file_menu = Gtk::make_managed<Gtk::Menu>();
    // About and account removal have no shortcut of their own: the desktop
    // has none for them, and removal must never be one key away. Alt+F and
    // the item's letter reach them; F10 opens the menu bar (GTK's default).
    // Each item is its intent's action: greyed while the model says the
    // intent cannot be used, and the shortcut goes through it as a click does.
    insert_action_group(intent_prefix, m_model.intents().group());
    const auto use_intent = [](Gtk::MenuItem* item, const char* name) {
        const std::string detailed = std::string(intent_prefix) + "." + name;
        gtk_actionable_set_action_name(GTK_ACTIONABLE(item->gobj()), detailed.c_str());
    };
    auto* about_item = make_item(N_("_About"));
    use_intent(about_item, Intents::about);
    auto* remove_item = make_item(N_("_Remove Account"));
    use_intent(remove_item, Intents::remove_account);
    auto* quit_item = make_item(N_("_Quit"), GDK_KEY_q, Gdk::CONTROL_MASK, m_accel_group, Gtk::ACCEL_VISIBLE);
    use_intent(quit_item, Intents::quit);
    file_menu->append(*about_item);
    file_menu->append(*remove_item);
    file_menu->append(*quit_item);
    auto* file_item = make_item(N_("_File"), GDK_KEY_f, Gdk::MOD1_MASK, m_accel_group, Gtk::AccelFlags(0));
    file_item->set_submenu(*file_menu);
    m_menu_bar.append(*file_item);

    // Ctrl+W closes the window as its close button does (hidden while the
    // tray can bring it back, else the program ends). Escape only ever
    // hides it: a bare key that could end the program is what this replaces.
    // After the default handler, so a focused widget's own Escape comes first.
    signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            const auto modifiers = shortcut_modifiers(event);
            if (modifiers == Gdk::CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_w) {
                on_delete_event(nullptr);  // hides, or quits (and so ends with the loop)
                return true;
            }
            if (modifiers == Gdk::ModifierType(0) && event->keyval == GDK_KEY_Escape) {
                if (is_tray_embedded())
                    hide();
                return true;
            }
            return false;
        },
        true);

    m_settings_menu = Gtk::make_managed<Gtk::Menu>();
    m_settings_item = Gtk::make_managed<Gtk::MenuItem>();
    m_settings_item->add(*Gtk::make_managed<Gtk::Image>(Glib::ustring(kSettingsIcon), Gtk::ICON_SIZE_MENU));
    m_settings_item->set_tooltip_text(_("Settings"));
    m_settings_item->set_submenu(*m_settings_menu);

    struct SwitchRow {
        const char* label;
        Gtk::Switch*& toggle;
        Gtk::Label*& state_label;
        bool (Nimbrel::*handler)(bool);
    };
    const SwitchRow rows[] = {
        {N_("Enable Sync"), m_sync_switch, m_sync_state_label, &Nimbrel::on_sync_toggle_clicked},
        {N_("Start on login"), m_autostart_switch, m_autostart_state_label, &Nimbrel::on_autostart_toggled},
        {N_("Enable Notifications"), m_notifications_switch, m_notifications_state_label,
         &Nimbrel::on_notifications_toggled},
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
        m_settings_menu->append(*item);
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
    m_menu_bar.append(*m_settings_item);
}

// The switches show what the model has; a switch moved to what the model
// already says is no request from the user.
void Nimbrel::show_switches()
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

bool Nimbrel::on_sync_toggle_clicked(bool state)
{
    if (state != m_model.supervisor().running())
        ask_switch_state(Intents::sync, state);
    m_sync_state_label->set_text(on_off(state));
    return false;
}

bool Nimbrel::on_autostart_toggled(bool state)
{
    if (state != m_model.settings().autostart())
        ask_switch_state(Intents::autostart, state);
    m_autostart_state_label->set_text(on_off(state));
    return false;
}

bool Nimbrel::on_notifications_toggled(bool state)
{
    if (state != m_model.settings().notifications_enabled())
        ask_switch_state(Intents::notifications, state);
    m_notifications_state_label->set_text(on_off(state));
    return false;
}

void Nimbrel::on_running_changed(bool running)
{
    if (m_sync_switch)
        m_sync_switch->set_active(running);
    if (m_sync_state_label)
        m_sync_state_label->set_text(on_off(running));
    m_status_label.set_text(run_status_line(running));
}

bool Nimbrel::on_delete_event(GdkEventAny*)
{
    if (is_tray_embedded()) {
        hide();
        return true;
    }
    // Without a tray a hidden window could not be brought back: closing it
    // ends the program.
    hide();
    on_quit();
    return true;
}

void Nimbrel::on_show_hide()
{
    if (get_visible()) {
        hide();
        return;
    }
    show();
    present();
}

void Nimbrel::on_about()
{
    if (m_about_dialog) {
        m_about_dialog->present();
        return;
    }
    m_about_dialog = std::make_unique<Gtk::AboutDialog>();
    Gtk::AboutDialog& dialog = *m_about_dialog;
    dialog.set_transient_for(*this);
    dialog.set_modal(true);
    dialog.set_program_name("Nimbrel");
    dialog.set_version(NIMBREL_VERSION);
    dialog.set_logo_icon_name("applications-internet");
    dialog.set_comments(_("A GUI for the OneDrive Linux Client.\n\n"
                          "It drives the OneDrive command-line client, installed beside it under the executable "
                          "name onedrive-cli, chosen to avoid conflicts with other programs."));
    dialog.set_website("https://github.com/abraunegg/onedrive");
    dialog.set_website_label(_("OneDrive command-line client on GitHub"));
    dialog.set_authors({_("Nimbrel developers")});
    // Closed from an idle: the dialog must not be destroyed inside its own
    // signal. The idle goes with the window, should the window go first.
    dialog.signal_response().connect([this](int) {
        m_about_dialog->hide();
        Glib::signal_idle().connect_once(sigc::track_obj([this] { m_about_dialog.reset(); }, *this));
    });
    dialog.show();
}

void Nimbrel::on_quit() { activate_intent(Intents::quit); }

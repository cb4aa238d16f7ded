/*
 * Builds a small setup form whose inputs take two routes. The switches write to Settings as soon
 * as they change, whether or not Start Sync is ever pressed. The folder is checked by
 * sync_folder::choose on the button's click, and signal_sync_started carries it out only when
 * there is no refusal. The window does not hide itself afterwards; that is left to whoever handles
 * the signal.
 */
#include "ui/settings_window.h"

#include "core/settings.h"
#include "core/sync_folder.h"

#include <glib/gi18n.h>

SettingsWindow::SettingsWindow(Settings& settings)
    : m_settings(settings),
      m_prompt_label(_("Please confirm the location to sync your OneDrive files.")),
      m_start_button(_("Start Sync")),
      m_vbox(Gtk::ORIENTATION_VERTICAL, 10)
{
    set_title(_("Configure Sync Directory"));
    set_default_size(500, 150);
    set_border_width(10);
    m_sync_dir_entry.set_text(get_default_sync_dir());

    // The managed rows and their text labels are deleted with their container, while the switches
    // packed into them are members and belong to the window.
    auto* autostart_row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 5);
    autostart_row->pack_start(*Gtk::make_managed<Gtk::Label>(_("Start on login")), Gtk::PACK_SHRINK);
    autostart_row->pack_start(m_autostart_switch, Gtk::PACK_SHRINK);
    auto* notifications_row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 5);
    notifications_row->pack_start(*Gtk::make_managed<Gtk::Label>(_("Enable Notifications")), Gtk::PACK_SHRINK);
    notifications_row->pack_start(m_notifications_switch, Gtk::PACK_SHRINK);

    m_vbox.pack_start(m_prompt_label, Gtk::PACK_SHRINK);
    m_vbox.pack_start(m_sync_dir_entry, Gtk::PACK_SHRINK);
    m_refusal_label.set_line_wrap(true);
    m_refusal_label.set_xalign(0);
    // Keeps show_all_children() below from revealing the still empty label; the explicit show() in
    // on_confirm_clicked works all the same.
    m_refusal_label.set_no_show_all(true);
    m_vbox.pack_start(m_refusal_label, Gtk::PACK_SHRINK);
    m_vbox.pack_start(*autostart_row, Gtk::PACK_SHRINK);
    m_vbox.pack_start(*notifications_row, Gtk::PACK_SHRINK);
    m_vbox.pack_start(m_start_button, Gtk::PACK_SHRINK);
    add(m_vbox);

    m_start_button.signal_clicked().connect(sigc::mem_fun(*this, &SettingsWindow::on_confirm_clicked));
    // Watching the property catches a change made by set_active() as well as one made by the user.
    m_autostart_switch.property_active().signal_changed().connect(
        sigc::mem_fun(*this, &SettingsWindow::on_autostart_toggled));
    m_notifications_switch.property_active().signal_changed().connect(
        sigc::mem_fun(*this, &SettingsWindow::on_notifications_toggled));

    // After the handlers are connected on purpose: a switch turned on here
    // rewrites its setting (and the autostart entry) once.
    m_autostart_switch.set_active(m_settings.autostart());
    // A switch starts off, so a stored false changes nothing here and triggers no write; only a
    // stored true reaches the handler.
    m_notifications_switch.set_active(m_settings.notifications_enabled());

    show_all_children();
}

SettingsWindow::~SettingsWindow() = default;

sigc::signal<void, std::string>& SettingsWindow::signal_sync_started() { return m_signal_sync_started; }

std::string SettingsWindow::get_default_sync_dir() { return sync_folder::expanded("~/OneDrive"); }

void SettingsWindow::on_confirm_clicked()
{
    // A non-empty refusal is the only sign of rejection, so it has to be tested before the folder
    // is used.
    const sync_folder::Choice choice = sync_folder::choose(m_sync_dir_entry.get_text());
    if (!choice.refusal.empty()) {
        m_refusal_label.set_text(choice.refusal);
        m_refusal_label.show();
        m_sync_dir_entry.grab_focus();
        return;
    }
    // Clears away the refusal an earlier click may have left. What is emitted next is the folder
    // choose() returned, not the raw text of the entry.
    m_refusal_label.hide();
    m_signal_sync_started.emit(choice.folder);
}

void SettingsWindow::on_autostart_toggled() { m_settings.set_autostart(m_autostart_switch.get_active()); }

void SettingsWindow::on_notifications_toggled()
{
    m_settings.set_notifications_enabled(m_notifications_switch.get_active());
}

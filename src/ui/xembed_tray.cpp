#include "ui/xembed_tray.h"

#include "ui/tray_menu.h"
#include "ui/tray_pixmaps.h"

#include <gtkmm/icontheme.h>

#include <chrono>
#include <ctime>
#include <iostream>

namespace {

constexpr unsigned kFirstCheckDelayMs = 500;
constexpr unsigned kSecondCheckDelayMs = 2000;
// Trays of X11 panels draw their icons at about this size.
constexpr int kPixmapSize = 48;
// At most five looks a second: a client printing flat out names a new item
// in every piece of its output, and each tooltip costs the X server a round.
constexpr std::chrono::milliseconds kShowInterval(200);

void log(const std::string& line) { std::cout << "DEBUG: " << line << std::endl; }

void error(const std::string& line) { std::cerr << "ERROR: " << line << std::endl; }

}  // namespace

XEmbedTray::XEmbedTray() : m_look(tray_look(m_state, std::time(nullptr))) {}

XEmbedTray::~XEmbedTray()
{
    m_check.disconnect();
    m_embedded_changed.disconnect();
    m_show_timer.disconnect();
    // The icon goes first so a tray host never talks to a half-destroyed menu.
    m_icon.reset();
}

void XEmbedTray::start()
{
    if (m_icon || m_given_up)
        return;
    m_icon = Gtk::StatusIcon::create(m_look.icon_name);
    show_look();
    log("Tray icon object created successfully");
    log("Scheduling embedding check in 500ms...");
    m_check = Glib::signal_timeout().connect(
        [this] {
            first_check();
            return false;
        },
        kFirstCheckDelayMs);
}

void XEmbedTray::first_check()
{
    if (m_icon->is_embedded()) {
        log("Tray icon embedded successfully!");
        set_up();
        return;
    }
    log("Tray icon not embedded yet, retrying in 2 seconds...");
    m_check = Glib::signal_timeout().connect(
        [this] {
            second_check();
            return false;
        },
        kSecondCheckDelayMs);
}

void XEmbedTray::second_check()
{
    if (m_icon->is_embedded()) {
        log("Tray icon embedded on second check!");
        set_up();
        return;
    }
    error("Tray icon failed to embed after retry");
    give_up();
}

void XEmbedTray::set_up()
{
    m_icon->signal_activate().connect([this] { m_show_hide.emit(); });
    m_icon->signal_popup_menu().connect(sigc::mem_fun(*this, &XEmbedTray::on_popup_menu));
    // A tray that goes away and a new one that takes the icon again.
    m_embedded_changed =
        m_icon->property_embedded().signal_changed().connect(sigc::mem_fun(*this, &XEmbedTray::on_embedded_changed));
    m_set_up = true;
    log("Tray icon setup complete! Tray should now be visible.");
    on_embedded_changed();
}

void XEmbedTray::give_up()
{
    m_icon.reset();
    m_given_up = true;
    m_shown_changed.emit();
}

bool XEmbedTray::shown() const { return m_set_up && m_icon && m_icon->is_embedded(); }

void XEmbedTray::on_embedded_changed()
{
    if (m_announced_shown == shown())
        return;
    m_announced_shown = shown();
    m_shown_changed.emit();
}

void XEmbedTray::set_state(const SyncState& state)
{
    if (m_have_state && same_tray_look(state, m_state))
        return;
    m_have_state = true;
    m_state = state;
    if (m_accounts.size() > 1)
        return;
    TrayLook look = tray_look(state, std::time(nullptr));
    if (look == m_look)
        return;
    m_look = std::move(look);
    schedule_show();
}

void XEmbedTray::set_accounts(const std::vector<TrayAccount>& accounts)
{
    m_accounts = accounts;
    TrayLook look = accounts.size() > 1 ? tray_look(accounts, std::time(nullptr)) : tray_look(m_state, std::time(nullptr));
    if (look == m_look)
        return;
    m_look = std::move(look);
    schedule_show();
}

// The first change shows at once, later ones within the interval together.
void XEmbedTray::schedule_show()
{
    if (m_show_timer.connected())
        return;
    const auto since = std::chrono::steady_clock::now() - m_last_show;
    if (since >= kShowInterval) {
        show_look();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kShowInterval - since);
    m_show_timer = Glib::signal_timeout().connect(
        [this] {
            show_look();
            return false;
        },
        static_cast<unsigned>(wait.count()) + 1);
}

void XEmbedTray::show_look()
{
    m_show_timer.disconnect();
    if (!m_icon)
        return;
    m_last_show = std::chrono::steady_clock::now();
    if (m_look.icon_name != m_shown_icon) {
        m_shown_icon = m_look.icon_name;
        // Installed, the theme draws the icon at the tray's own size;
        // from the build tree, the compiled-in picture stands in.
        if (Gtk::IconTheme::get_default()->has_icon(m_look.icon_name))
            m_icon->set(m_look.icon_name);
        else if (auto pixbuf = tray_pixmap(m_look.icon_name, kPixmapSize))
            m_icon->set(pixbuf);
    }
    m_icon->set_tooltip_text(m_look.tooltip_text());
}

void XEmbedTray::on_popup_menu(guint button, guint32 activate_time)
{
    m_menu = build_tray_menu(m_look, m_actions);
    m_menu->popup(button, activate_time);
}

void XEmbedTray::set_actions(const Glib::RefPtr<Gio::ActionGroup>& actions) { m_actions = actions; }

#include "ui/tray_manager.h"

#include "ui/tray_menu.h"

#include <glibmm/main.h>

#include <ctime>
#include <glib.h>

namespace {

// How long a StatusNotifierItem host that went away has to come back (a
// panel restarting) before the window is shown in its place.
constexpr unsigned kHostReturnMs = 2500;

}  // namespace

TrayManager::TrayManager(const Glib::RefPtr<Gio::ActionGroup>& actions, Choice choice, bool theme_icons)
    : m_actions(actions), m_theme_icons(theme_icons), m_choice(choice)
{
    if (may_use_sni())
        make_sni();
    else
        choose_soon();
    // An X11 tray that comes later (a panel starting after Nimbrel) gets
    // the icon, and so does one that comes back after the icon was given up.
    m_xembed_watch.signal_tray_appeared().connect([this] {
        if (m_xembed && m_xembed->given_up())
            m_xembed.reset();
        choose_soon();
    });
}

TrayManager::~TrayManager()
{
    m_choose.disconnect();
    m_host_return.disconnect();
}

void TrayManager::make_sni()
{
    m_sni = std::make_unique<SniTray>(m_theme_icons);
    m_sni->set_actions(m_actions);
    m_sni->set_state(m_state);
    m_sni->set_accounts(m_accounts);
    m_sni->signal_show_hide().connect([this] { m_show_hide.emit(); });
    m_sni->signal_context_menu().connect(sigc::mem_fun(*this, &TrayManager::show_popup_menu));
    m_sni->signal_shown_changed().connect(sigc::mem_fun(*this, &TrayManager::choose_soon));
}

void TrayManager::set_state(const SyncState& state)
{
    m_state = state;
    m_state.quota_warning = m_quota_warning;
    if (m_sni)
        m_sni->set_state(m_state);
    if (m_xembed)
        m_xembed->set_state(m_state);
}

void TrayManager::set_quota_warning(int level)
{
    if (level == m_quota_warning)
        return;
    m_quota_warning = level;
    set_state(m_state);
}

void TrayManager::set_accounts(const std::vector<TrayAccount>& accounts)
{
    // Each account's state carries its own space's warning.
    m_accounts = accounts;
    if (m_sni)
        m_sni->set_accounts(m_accounts);
    if (m_xembed)
        m_xembed->set_accounts(m_accounts);
}

TrayLook TrayManager::look() const
{
    const auto now = std::time(nullptr);
    return m_accounts.size() > 1 ? tray_look(m_accounts, now) : tray_look(m_state, now);
}

void TrayManager::set_choice(Choice choice)
{
    if (choice == m_choice)
        return;
    m_choice = choice;
    g_debug("Tray chosen: %s", Settings::tray_name(choice));
    // Neither icon may linger in a tray the user turned away from; the one
    // allowed starts afresh, as at start.
    m_host_return.disconnect();
    m_sni_was_shown = false;
    if (!may_use_sni())
        m_sni.reset();
    else if (!m_sni)
        make_sni();
    if (!may_use_xembed())
        m_xembed.reset();
    choose_soon();
}

TrayManager::Shown TrayManager::shown() const
{
    if (m_sni && m_sni->shown())
        return Shown::StatusNotifier;
    if (m_xembed && m_xembed->shown())
        return Shown::XEmbed;
    return Shown::None;
}

// The trays announce from inside their own handlers; the choice, which may
// drop the XEmbed icon, runs after them.
void TrayManager::choose_soon()
{
    if (m_choose.connected())
        return;
    m_choose = Glib::signal_idle().connect([this] {
        choose();
        return false;
    });
}

void TrayManager::choose()
{
    if (m_sni && !m_sni->settled())
        return;
    if (m_sni && m_sni->shown()) {
        // One icon is enough: a panel with both kinds of tray shows the item.
        m_xembed.reset();
        m_host_return.disconnect();
        m_sni_was_shown = true;
        report();
        return;
    }
    // The item's host went away: a panel that restarts takes the item back
    // within a moment, and the window need not pop up meanwhile. The XEmbed
    // icon gets a fresh try.
    if (m_sni_was_shown) {
        m_sni_was_shown = false;
        m_xembed.reset();
        m_host_return = Glib::signal_timeout().connect(
            [this] {
                m_host_return.disconnect();
                choose();
                return false;
            },
            kHostReturnMs);
    }
    // Only an X11 display has XEmbed trays, and only one whose tray
    // selection is owned has one now: anywhere else the verdict needs no
    // embedding checks, and a start without a tray shows the window at once.
    if (!m_xembed && may_use_xembed() && XEmbedTrayWatch::tray_present()) {
        m_xembed = std::make_unique<XEmbedTray>();
        m_xembed->set_actions(m_actions);
        m_xembed->signal_show_hide().connect([this] { m_show_hide.emit(); });
        m_xembed->signal_shown_changed().connect(sigc::mem_fun(*this, &TrayManager::choose_soon));
        m_xembed->set_state(m_state);
        m_xembed->set_accounts(m_accounts);
        m_xembed->start();
    } else if (!m_xembed && may_use_xembed() && !m_decided) {
        g_debug("No XEmbed tray on this display");
    }
    if (m_xembed && m_xembed->checking())
        return;
    if (m_host_return.connected() && !(m_xembed && m_xembed->shown()))
        return;
    report();
}

void TrayManager::report()
{
    const Shown now = shown();
    const bool first = !m_decided;
    m_decided = true;
    if (!first && now == m_reported)
        return;
    m_reported = now;
    m_shown_changed.emit();
    if (now == Shown::None)
        m_no_tray.emit();
}

void TrayManager::show_popup_menu(int x, int y)
{
    const bool shown = m_popup.popup(build_tray_menu(look(), m_actions), x, y);
    // Where no menu can be placed, the window holds every entry of it.
    if (!shown) {
        g_debug("No way to place the tray menu on this display; the window stands in for it");
        if (m_actions && m_actions->has_action("show"))
            m_actions->activate_action("show");
    }
}

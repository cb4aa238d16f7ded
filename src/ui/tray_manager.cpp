#include "ui/tray_manager.h"

#include <glibmm/main.h>

TrayManager::TrayManager(const Glib::RefPtr<Gio::ActionGroup>& actions, bool theme_icons)
    : m_actions(actions), m_sni(theme_icons)
{
    m_sni.set_actions(m_actions);
    m_sni.signal_show_hide().connect([this] { m_show_hide.emit(); });
    m_sni.signal_shown_changed().connect(sigc::mem_fun(*this, &TrayManager::choose_soon));
}

TrayManager::~TrayManager() { m_choose.disconnect(); }

void TrayManager::set_state(const SyncState& state)
{
    m_state = state;
    m_sni.set_state(state);
    if (m_xembed)
        m_xembed->set_state(state);
}

TrayManager::Shown TrayManager::shown() const
{
    if (m_sni.shown())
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
    if (!m_sni.settled())
        return;
    if (m_sni.shown()) {
        // One icon is enough: a panel with both kinds of tray shows the item.
        m_xembed.reset();
        m_sni_was_shown = true;
        report();
        return;
    }
    // The item's host went away: the XEmbed icon gets a fresh try. A given-up
    // one is not tried again otherwise, for nothing says an X11 tray came.
    if (m_sni_was_shown) {
        m_sni_was_shown = false;
        m_xembed.reset();
    }
    if (!m_xembed) {
        m_xembed = std::make_unique<XEmbedTray>();
        m_xembed->set_actions(m_actions);
        m_xembed->signal_show_hide().connect([this] { m_show_hide.emit(); });
        m_xembed->signal_shown_changed().connect(sigc::mem_fun(*this, &TrayManager::choose_soon));
        m_xembed->set_state(m_state);
        m_xembed->start();
    }
    // No verdict while the embedding checks run: a panel that restarts takes
    // the icon back within them, and the window need not pop up meanwhile.
    if (m_xembed->checking())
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

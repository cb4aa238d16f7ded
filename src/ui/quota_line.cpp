#include "ui/quota_line.h"

#include <sigc++/adaptors/track_obj.h>

#include "core/account_quota.h"

QuotaLine::QuotaLine(AccountQuota& quota) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4), m_quota(quota)
{
    set_margin_end(6);
    m_warning.set_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_MENU);
    m_label.set_ellipsize(Pango::ELLIPSIZE_START);
    m_label.get_style_context()->add_class("dim-label");
    pack_start(m_warning, Gtk::PACK_SHRINK);
    pack_start(m_label, Gtk::PACK_SHRINK);
    // The window may go before the model.
    m_quota.signal_changed.connect(sigc::track_obj([this] { render(); }, *this));
    show_all_children();
    set_no_show_all(true);
    render();
}

void QuotaLine::render()
{
    const auto level = m_quota.level();
    std::string text = m_quota.summary();
    if (level != drive_quota::Level::None) {
        const std::string warning = drive_quota::warning_title(level);
        text = text.empty() ? warning : warning + " · " + text;
    }
    m_label.set_text(text);
    const bool warned = level != drive_quota::Level::None;
    m_warning.set_visible(warned);
    const std::string advice = drive_quota::warning_body(level);
    set_tooltip_text(advice);
    // Not the pointer's alone: a warned line takes the keyboard's focus,
    // and a screen reader reads the advice with it.
    m_label.set_selectable(warned);
    m_label.get_accessible()->set_description(advice);
    set_visible(!text.empty());
}

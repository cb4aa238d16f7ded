#include "ui/window_header.h"

#include <sigc++/adaptors/track_obj.h>

#include "core/sync_model.h"

WindowHeader::WindowHeader(SyncModel& model, Gtk::Stack& pages) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6)
{
    set_margin_top(6);
    set_margin_bottom(6);
    // Wrapped, not cut: the reason sync stopped is the one thing it must
    // say whole, at any width of the window.
    m_label.set_halign(Gtk::ALIGN_START);
    m_label.set_xalign(0.0f);
    m_label.set_line_wrap(true);
    m_label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    m_label.get_style_context()->add_class("heading");
    pack_start(m_label, Gtk::PACK_EXPAND_WIDGET);
    m_switcher.set_stack(pages);
    // A header wrapped onto several lines leaves the switcher its own height.
    m_switcher.set_valign(Gtk::ALIGN_START);
    pack_end(m_switcher, Gtk::PACK_SHRINK);

    m_timer.signal_text.connect([this](const std::string& text) { m_label.set_text(text); });
    SyncSupervisor& supervisor = model.supervisor();
    supervisor.signal_state_changed().connect(
        sigc::track_obj([this](const SyncState& state) { m_timer.set_state(state); }, *this));
    m_timer.set_state(supervisor.state());
}

// The pages may go before the switcher; left on them, it would ask the stack
// about each page as the page is taken away (and GTK warns).
WindowHeader::~WindowHeader() { m_switcher.unset_stack(); }

#include "ui/nimbrel.h"

#include <glib/gi18n.h>
#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include "core/sync_model.h"
#include "ui/file_row.h"

void Nimbrel::activate_intent(const char* name) { m_model.intents().activate(name); }

void Nimbrel::activate_intent(const char* name, const std::string& path) { m_model.intents().activate(name, path); }

// The intents that ask for this window, whichever surface activated them.
void Nimbrel::on_surface_asked(Intents::Surface surface)
{
    switch (surface) {
    case Intents::Surface::WindowToggle:
        on_show_hide();
        break;
    case Intents::Surface::About:
        on_about();
        break;
    case Intents::Surface::AccountRemoval:
        show();
        present();
        on_remove_account();
        break;
    default:
        break;
    }
}

// The switches ask for a state; what the model made of it shows once the
// switch's own signal is over (a state the model refused flips it back).
void Nimbrel::ask_switch_state(const char* intent, bool state)
{
    m_model.intents().group()->change_action_state(intent, Glib::Variant<bool>::create(state));
    Glib::signal_idle().connect_once(sigc::track_obj([this] { show_switches(); }, *this));
}

void Nimbrel::on_intent_enabled_changed(const Glib::ustring& name, bool enabled)
{
    if (name == Intents::sync && m_sync_row)
        m_sync_row->set_sensitive(enabled);
}

void Nimbrel::show_action_failure(const std::string& message, const std::string& detail)
{
    m_failure_dialog =
        std::make_unique<Gtk::MessageDialog>(*this, message, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    m_failure_dialog->set_secondary_text(detail);
    m_failure_dialog->signal_response().connect([this](int) { m_failure_dialog->hide(); });
    m_failure_dialog->show();
}

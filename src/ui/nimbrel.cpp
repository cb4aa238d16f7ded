#include "ui/nimbrel.h"

#include "ui/application.h"

// Placeholder until the main window lands.
Nimbrel::Nimbrel(Application* app, const std::string& sync_dir) : m_app(app), m_sync_dir(sync_dir)
{
    set_title("Nimbrel");
}

Nimbrel::~Nimbrel() = default;

void Nimbrel::set_sync_status(bool) {}

void Nimbrel::on_show_hide() {}

void Nimbrel::on_about() {}

void Nimbrel::on_quit() {}

bool Nimbrel::on_delete_event(GdkEventAny*) { return false; }

void Nimbrel::create_menu_bar() {}

bool Nimbrel::on_sync_toggle_clicked(bool) { return false; }

bool Nimbrel::on_autostart_toggled(bool) { return false; }

bool Nimbrel::on_notifications_toggled(bool) { return false; }

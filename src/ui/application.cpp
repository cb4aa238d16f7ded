#include "ui/application.h"

#include "ui/nimbrel.h"

// Placeholder lifecycle until the application core lands.
Application::Application() : Gtk::Application("org.nimbrel", Gio::APPLICATION_NON_UNIQUE) {}

Application::~Application() = default;

Glib::RefPtr<Application> Application::create() { return Glib::RefPtr<Application>(new Application()); }

void Application::set_daemon_mode(bool daemon) { m_daemon_mode = daemon; }

void Application::on_startup()
{
    Gtk::Application::on_startup();
    hold();
}

void Application::on_activate() { Gtk::Application::on_activate(); }

void Application::handle_shutdown() {}

std::string Application::get_sync_dir() { return m_config.get("sync_dir"); }

bool Application::are_notifications_enabled() { return m_config.get("notifications_enabled") != "false"; }

void Application::toggle_notifications() {}

bool Application::is_autostart_enabled() { return m_config.get("autostart") == "true"; }

void Application::toggle_autostart() {}

void Application::set_autostart(bool) {}

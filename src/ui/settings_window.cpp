#include "ui/settings_window.h"

// Placeholder until the first-run window lands.
SettingsWindow::SettingsWindow() = default;

SettingsWindow::~SettingsWindow() = default;

sigc::signal<void, std::string>& SettingsWindow::signal_sync_started() { return m_signal_sync_started; }

std::string SettingsWindow::get_default_sync_dir() { return {}; }

void SettingsWindow::on_confirm_clicked() {}

void SettingsWindow::on_autostart_toggled() {}

void SettingsWindow::on_notifications_toggled() {}

void SettingsWindow::set_autostart(bool) {}

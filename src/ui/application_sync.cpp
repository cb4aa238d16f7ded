#include "ui/application.h"

// Placeholder until the sync supervisor lands.
std::string Application::get_onedrive_cli_path() { return "onedrive-cli"; }

void Application::kill_existing_onedrive_processes() {}

void Application::on_sync_started(const std::string&) {}

void Application::launch_sync_process(const std::string&, bool) {}

void Application::toggle_sync() {}

bool Application::is_sync_running() { return m_sync_process_pid > 0 || m_sync_process_pid == -1; }

void Application::quit_sync_process() {}

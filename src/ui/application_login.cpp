#include "ui/application.h"

// Placeholder until the login flow lands.
void Application::start_login_process(bool) {}

void Application::on_auth_response_url_captured(const std::string&) {}

void Application::on_login_successful() {}

#include "ui/application.h"

// Placeholder until account removal lands.
void Application::remove_account(bool) {}

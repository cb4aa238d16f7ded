#include "ui/startup_window.h"

// Placeholder until the startup window lands.
StartupWindow::StartupWindow() = default;

StartupWindow::~StartupWindow() = default;

void StartupWindow::set_loading_text(const std::string& text) { m_loading_label.set_text(text); }

#include "ui/nimbrel.h"

// Placeholder until the tray icon lands.
void Nimbrel::try_create_tray_icon() {}

void Nimbrel::check_tray_embedding() {}

void Nimbrel::setup_tray_icon() {}

void Nimbrel::on_tray_activated() {}

void Nimbrel::on_tray_right_click(guint, guint32) {}

bool Nimbrel::is_tray_embedded() { return false; }

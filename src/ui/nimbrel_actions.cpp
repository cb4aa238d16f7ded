#include "ui/nimbrel.h"

// Placeholder until the file actions land.
void Nimbrel::on_open_location_clicked(const std::string&) {}

void Nimbrel::force_sync_file(const std::string&) {}

void Nimbrel::on_file_sync_toggle_clicked(const std::string&, bool) {}

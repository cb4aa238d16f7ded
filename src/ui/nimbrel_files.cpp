#include "ui/nimbrel.h"

// Placeholder until the file list lands.
std::string Nimbrel::execute_onedrive_command(const std::vector<std::string>&) { return {}; }

void Nimbrel::load_sync_status_cache() {}

std::string Nimbrel::get_file_sync_status(const std::string&) { return "Unknown"; }

void Nimbrel::populate_file_list(const std::string&) {}

void Nimbrel::style_list_box_rows() {}

void Nimbrel::update_file_statuses_async() {}

void Nimbrel::refresh_sync_status() {}

#pragma once

#include <string>

// The desktop's file manager, reached without a display of the program's
// own: folders open with the default application (xdg-open), a file is shown
// selected through org.freedesktop.FileManager1 (its folder opens instead
// when no file manager answers), and an entry only in the cloud shows the
// folder it would be in. Everything runs on the main loop; a failure is said
// on standard error.
namespace file_manager {

void show(const std::string& path);
// Opens the file or folder at `path` with the desktop's default application.
void open(const std::string& path);

}  // namespace file_manager

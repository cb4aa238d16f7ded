#pragma once

#include <string>

// The "Start on login" entry, CONFIG/autostart/nimbrel.desktop (CONFIG as in
// user_config_directory(): ~/.config unless XDG_CONFIG_HOME says otherwise), which the
// desktop runs at login to start Nimbrel in daemon mode. Both owners of the
// switch (the application and the first-run window) call this one function.
// enable: writes the entry (replacing an old one), making the autostart
// directory and any missing level above it (each 0700) when needed. disable: deletes the entry; a missing file is fine.
// Failures are reported on standard error only.
void set_autostart_entry(bool enable);

// The entry's text for the given executable; its Exec line runs exactly that
// file with the single option "--daemon".
std::string autostart_entry_text(const std::string& executable);

// One argument of a desktop entry's Exec line, quoted and escaped so that the
// desktop passes exactly `argument` to the program.
std::string desktop_exec_argument(const std::string& argument);

// The absolute path of the running program's executable.
std::string running_executable();

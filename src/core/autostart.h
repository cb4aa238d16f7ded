#pragma once

#include <string>

// The "Start on login" entry, ~/.config/autostart/nimbrel.desktop, which the
// desktop runs at login to start Nimbrel in daemon mode. Both owners of the
// switch (the application and the first-run window) call this one function.
// enable: writes the entry (replacing an old one); the autostart directory is
// not created. disable: deletes the entry; a missing file is fine.
// Failures are reported on standard error only.
void set_autostart_entry(bool enable);

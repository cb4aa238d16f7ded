#include "core/autostart.h"

// Placeholder until the autostart entry lands.
void set_autostart_entry(bool) {}

#include "ui/nimbrel.h"

// Placeholder until the live activity display lands.
void Nimbrel::notify_sync_activity(const std::string&) {}

#include "ui/nimbrel.h"

// Placeholder until account removal lands.
void Nimbrel::on_remove_account() {}

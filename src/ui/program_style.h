#pragma once

// The program-wide look, installed once by main() before the application runs.

// Adds the global style sheet for the default screen at application priority.
void install_style_sheet();

// Icon theme and mnemonics on the default GTK settings; a failure is reported
// on standard error and start-up goes on.
void apply_gtk_settings();

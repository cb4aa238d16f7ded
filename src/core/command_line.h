#pragma once

#include <glib/gi18n.h>

#include <optional>

// The options that only ask for information, answered before anything else
// of the program is made: no display, no session bus, no file written.
namespace command_line {

inline constexpr const char* daemon_option = "daemon";
inline constexpr char daemon_short = 'd';
// Message ids (translated where they are shown).
inline constexpr const char* daemon_description = N_("Start without showing any window");
inline constexpr const char* version_description = N_("Print the program's name and version and exit");

// With --version, or --help (-h, -?, --help-all) before any "--": prints the
// answer and gives the exit status; otherwise none, and the start goes on.
// --version wins wherever it stands.
std::optional<int> answer_information_options(int argc, char* argv[]);

}  // namespace command_line

#pragma once

#include <string>

// Nimbrel's texts in the user's language, through gettext under GLib's
// conventions (glib/gi18n.h). The English texts are the message ids: where
// no catalogue is bound (the tests, a C locale) every call gives them back.
namespace translation {

// The text domain: the catalogues are nimbrel.mo.
constexpr char domain[] = "nimbrel";

// The folder of the catalogues for the program at `running_program`: the
// "locale" folder beside it in a build tree, else `from_program_dir`
// followed from its folder (the install's own, wherever it was put), else
// `fallback` (the configured install folder) when the program's own path is
// unknown.
std::string locale_dir(const std::string& running_program, const std::string& from_program_dir,
                       const std::string& fallback);

// Takes the user's locale and binds the domain, as UTF-8, to the catalogues
// of the running program. Once, first thing in main.
void set_up(const std::string& from_program_dir, const std::string& fallback);

// The form of `singular`/`plural` for `n`, translated, with the number in
// place of "%d" ("1 file downloaded", "3 files downloaded").
std::string count_text(const char* singular, const char* plural, long n);

}  // namespace translation

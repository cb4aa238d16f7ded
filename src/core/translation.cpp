/*
 * Locates the message catalogues from the path of the running executable, binds the text domain to
 * them and builds texts that contain a count. count_text looks up in the current default domain,
 * which set_up selects, so set_up has to come first for translated results.
 */
#include "core/translation.h"

#include <glib/gi18n.h>

#include <clocale>
#include <filesystem>
#include <system_error>

namespace translation {

namespace {

constexpr char build_tree_dir[] = "locale";
constexpr char number_mark[] = "%d";

bool is_folder(const std::filesystem::path& path)
{
    // With the error code overload a missing or unreadable path counts as no folder instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::string locale_dir(const std::string& running_program, const std::string& from_program_dir,
                       const std::string& fallback)
{
    if (running_program.empty())
        return fallback;
    const std::filesystem::path directory = std::filesystem::path(running_program).parent_path();
    // A build tree keeps its catalogues beside the programs; an installed
    // program has no such folder beside it.
    if (is_folder(directory / build_tree_dir))
        return (directory / build_tree_dir).string();
    // "/usr/bin/nimbrel" with "../share/locale" gives "/usr/share/locale".
    return (directory / from_program_dir).lexically_normal().string();
}

void set_up(const std::string& from_program_dir, const std::string& fallback)
{
    std::setlocale(LC_ALL, "");
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string dir = locale_dir(error ? std::string() : self.string(), from_program_dir, fallback);
    bindtextdomain(domain, dir.c_str());
    bind_textdomain_codeset(domain, "UTF-8");
    textdomain(domain);
}

std::string count_text(const char* singular, const char* plural, long n)
{
    // The magnitude picks the plural form while the sign stays in the inserted number: -1 takes
    // the form of 1 and shows as "-1".
    std::string text = g_dngettext(nullptr, singular, plural, static_cast<gulong>(n < 0 ? -n : n));
    const auto at = text.find(number_mark);
    if (at != std::string::npos)
        text.replace(at, sizeof number_mark - 1, std::to_string(n));
    return text;
}

}  // namespace translation

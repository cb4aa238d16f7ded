/*
 * Answers directory questions from HOME and XDG_CONFIG_HOME, read from the environment on each
 * call; both path functions first ask home_is_set() and give nullopt without it.
 */
#include "core/home_path.h"

#include <cstdlib>
#include <wordexp.h>

bool home_is_set()
{
    const char* home = std::getenv("HOME");
    return home && *home;
}

std::optional<std::string> expand_home_path(const std::string& tilde_path)
{
    if (!home_is_set())
        return std::nullopt;
    wordexp_t words;
    if (::wordexp(tilde_path.c_str(), &words, 0) != 0)
        return std::nullopt;
    // The word is copied out before wordfree() releases the storage it points into.
    std::optional<std::string> first;
    if (words.we_wordc > 0)
        first = words.we_wordv[0];
    ::wordfree(&words);
    return first;
}

std::optional<std::string> user_config_directory()
{
    if (!home_is_set())
        return std::nullopt;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && *config_home)
        return std::string(config_home);
    return std::string(std::getenv("HOME")) + "/.config";
}

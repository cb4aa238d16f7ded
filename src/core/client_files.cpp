#include "core/client_files.h"

#include "core/private_directory.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>

namespace client_files {

namespace {

std::optional<std::string> below_config_directory(const char* name)
{
    auto dir = config_directory();
    if (!dir)
        return std::nullopt;
    return *dir + "/" + name;
}

}  // namespace

std::optional<std::string> home_directory()
{
    // An empty HOME would put the client's files at the root of the file
    // system; it counts as unset, as it does for the program's own files.
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::nullopt;
    return std::string(home);
}

std::optional<std::string> config_directory()
{
    auto home = home_directory();
    if (!home)
        return std::nullopt;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && *config_home)
        return std::string(config_home) + "/onedrive";
    return *home + "/.config/onedrive";
}

bool make_config_directory(std::string* error)
{
    auto directory = config_directory();
    if (!directory) {
        if (error)
            *error = "HOME is not set";
        return false;
    }
    return make_private_directories(*directory, error);
}

std::optional<std::string> token_file() { return below_config_directory("refresh_token"); }

std::optional<std::string> config_file() { return below_config_directory("config"); }

std::optional<std::string> lock_file() { return below_config_directory(".lock"); }

std::optional<std::string> sync_list_file() { return below_config_directory("sync_list"); }

bool has_database()
{
    auto path = below_config_directory("items.sqlite3");
    return path && g_file_test(path->c_str(), G_FILE_TEST_EXISTS);
}

bool token_file_readable()
{
    auto path = token_file();
    if (!path)
        return false;
    std::ifstream file(*path);
    return file.is_open();
}

}  // namespace client_files

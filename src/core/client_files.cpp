/*
 * Builds the paths of the client's own files and answers simple questions about them. Every path
 * starts from config_directory, and below_config_directory appends a fixed name to it, passing a
 * missing directory on as nullopt. Nothing is cached, so a change in the environment shows on the
 * next call.
 */
#include "core/client_files.h"

#include "core/private_directory.h"

#include <glib.h>

#include <cstdlib>
#include <fstream>

namespace client_files {

namespace {

std::optional<std::string> below_config_directory(const char* name, const std::string& own)
{
    auto dir = config_directory(own);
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

std::optional<std::string> config_directory(const std::string& own)
{
    // Asked first, so that without HOME even a given `own` yields nullopt.
    auto home = home_directory();
    if (!home)
        return std::nullopt;
    if (!own.empty())
        return own;
    // With XDG_CONFIG_HOME=/data/cfg the result is /data/cfg/onedrive; set but empty, it falls
    // through to the directory under HOME.
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home && *config_home)
        return std::string(config_home) + "/onedrive";
    return *home + "/.config/onedrive";
}

bool make_config_directory(std::string* error, const std::string& own)
{
    auto directory = config_directory(own);
    if (!directory) {
        if (error)
            *error = "HOME is not set";
        return false;
    }
    return make_private_directories(*directory, error);
}

std::optional<std::string> token_file(const std::string& own) { return below_config_directory("refresh_token", own); }

std::optional<std::string> config_file(const std::string& own) { return below_config_directory("config", own); }

std::optional<std::string> lock_file(const std::string& own) { return below_config_directory(".lock", own); }

std::optional<std::string> sync_list_file(const std::string& own) { return below_config_directory("sync_list", own); }

bool has_database(const std::string& own)
{
    auto path = below_config_directory("items.sqlite3", own);
    // The path is tested first, so it is dereferenced only when there is one.
    return path && g_file_test(path->c_str(), G_FILE_TEST_EXISTS);
}

bool token_file_readable(const std::string& own)
{
    auto path = token_file(own);
    if (!path)
        return false;
    // Opening tests the permission as well as the presence of the file. Nothing is read from it,
    // so an empty file counts too.
    std::ifstream file(*path);
    return file.is_open();
}

}  // namespace client_files

#pragma once

#include <map>
#include <string>

// Nimbrel's own settings: key=value lines in ~/.config/nimbrel/config.
class ConfigManager {
public:
    ConfigManager();

    std::string get(const std::string& key);
    void set(const std::string& key, const std::string& value);
    bool key_exists(const std::string& key);
    void load();
    void save();

private:
    std::string m_config_path;
    std::map<std::string, std::string> m_values;
};

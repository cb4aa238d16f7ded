#include "core/config_manager.h"

// Placeholder until the settings store lands.
ConfigManager::ConfigManager() = default;

std::string ConfigManager::get(const std::string& key)
{
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

void ConfigManager::set(const std::string& key, const std::string& value) { m_values[key] = value; }

bool ConfigManager::key_exists(const std::string& key) { return m_values.count(key) != 0; }

void ConfigManager::load() {}

void ConfigManager::save() {}

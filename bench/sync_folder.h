#pragma once

// The sync folder the whole-window benchmarks list: `count` entries in
// `path`, every third a folder, made out of their names' order.
#include <filesystem>
#include <fstream>
#include <string>

inline void make_sync_folder(const std::string& path, int count)
{
    for (int i = 0; i < count; ++i) {
        std::string entry = path + "/entry " + std::to_string(i * 7919 % count);
        if (i % 3 == 0)
            std::filesystem::create_directory(entry + " folder");
        else
            std::ofstream(entry + ".txt") << "x";
    }
}

#pragma once

#include <sigc++/signal.h>

#include <string>
#include <utility>

// Excluding an entry from sync, or including it again: an edit of the
// `skip_dir` list in the client's own configuration, which the client reads
// only when it starts.
class Exclusions {
public:
    // In the client's configuration directory `config_dir` ("" for its default).
    explicit Exclusions(std::string config_dir = {}) : m_config_dir(std::move(config_dir)) {}

    // "" when the edit is in the file (or was there already), else why not.
    std::string set_excluded(const std::string& relative, bool excluded);

    // The file now excludes (true) or includes `relative`.
    sigc::signal<void(const std::string&, bool)>& signal_changed() { return m_changed; }

private:
    std::string m_config_dir;
    sigc::signal<void(const std::string&, bool)> m_changed;
};

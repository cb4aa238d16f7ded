#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/client.h"

// The client's everyday options that the Preferences window offers: which
// series of the client knows each one (from the client's documentation and
// `--help`, checked against the real 2.4.23 and 2.5.4, which refuse a file
// holding a key they do not know), its default, its range, whether changing
// it makes the client demand a resync, and how a value is checked before
// anything is written. Plain functions: the window and the tests call them.
namespace client_options {

enum class Group { Checking, Bandwidth, Skipping, Direction, Safety, Notifications };
enum class Kind { Switch, Number, Patterns, Path };

struct Option {
    const char* key;
    Group group;
    Kind kind;
    // The first release that reads the key, and the first that no longer
    // does ({} for none).
    std::vector<int> since;
    std::vector<int> until;
    // The client's default before 2.5, and from 2.5 on.
    const char* default_2_4;
    const char* default_2_5;
    long long minimum = 0;
    long long maximum = 0;
    // Changing it makes the client refuse to sync until a resync: in 2.4
    // and in 2.5.
    bool resync_2_4 = false;
    bool resync_2_5 = false;
    // A short title and explanation, untranslated (N_): the window
    // translates them.
    const char* title;
    const char* explanation;
};

// Every option, in the window's order.
const std::vector<Option>& all();
const Option* find(const std::string& key);
// Those the client of `version` reads (of a version that could not be read:
// those every series reads, announcing a resync either series needs).
std::vector<const Option*> for_version(const Client::Version& version);
bool known_to(const Option& option, const Client::Version& version);
bool needs_resync(const Option& option, const Client::Version& version);
std::string default_value(const Option& option, const Client::Version& version);

// The value in effect: the file's, else the client's default. A switch
// reads as "true" or "false", as the client reads it (any case).
std::string current_value(const Option& option, const std::string& config_text, const Client::Version& version);

// Why `value` cannot be written for `option`, translated, or none when it
// can: numbers in range, patterns the client can read.
std::optional<std::string> refusal(const Option& option, const std::string& value);

struct WriteResult {
    bool written = false;
    bool resync = false;      // a change the client needs a resync for
    std::string error;        // refused or not written: why; nothing was written
};

// Checks every change (key to new value), refuses them all when one is
// wrong or the set contradicts itself (upload only with download only), and
// writes the rest to the configuration file at `path` in one atomic
// replacement. Values equal to the current ones are left out.
WriteResult write(const std::string& path, const Client::Version& version,
                  const std::map<std::string, std::string>& changes);

}  // namespace client_options

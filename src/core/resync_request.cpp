#include "core/resync_request.h"

#include "core/client_line.h"

namespace resync_request {

namespace {

bool contains(const std::string& text, const char* phrase) { return text.find(phrase) != std::string::npos; }

// Both series' lines, as the real 2.4.23 and 2.5.4 print them.
constexpr const char* configuration_phrases[] = {
    "An application configuration change has been detected where a --resync is required",
    // The per-option lines that come before it ("skip_dir newly added ... --resync needed").
    "newly added ... --resync needed",
    "CLI override of config file option, --resync needed",
    "sync_list file has been updated, --resync needed",
    "was modified since the last time the application was successfully run, --resync needed",
};
constexpr const char* cache_phrase = "An application cache state issue has been detected where a --resync is required";
constexpr const char* database_phrase = "A database consistency issue has been caught";

}  // namespace

Cause cause(int code, const std::string& output)
{
    for (const char* phrase : configuration_phrases)
        if (contains(output, phrase))
            return Cause::ConfigurationChanged;
    if (contains(output, cache_phrase))
        return Cause::CacheState;
    if (contains(output, database_phrase))
        return Cause::DatabaseConsistency;
    // Any other wording of the request ("Database schema changed, resync needed").
    if (says_resync_needed(output))
        return Cause::CacheState;
    if (code == exit_code)
        return Cause::ExitCodeOnly;
    return Cause::None;
}

bool may_resync_unasked(Cause cause, bool own_configuration_change)
{
    return cause == Cause::ConfigurationChanged && own_configuration_change;
}

}  // namespace resync_request

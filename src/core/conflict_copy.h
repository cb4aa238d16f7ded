#pragma once

#include <optional>
#include <string>
#include <vector>

// The names the client gives the local copy it keeps when a file changed both
// here and online, and the way back to the original's name.
//   2.5.3 and later: name-host-safeBackup-NNNN.ext ("file5-laptop-safeBackup-0001.data")
//   before 2.5.3 (and 2.4): name-host.ext, then name-host-2.ext, name-host-3.ext …
// The host is the machine's host name as the client read it; it may hold
// dashes itself, so a name splits in several ways.
struct ConflictCopy {
    enum class Naming { SafeBackup, HostName };
    Naming naming = Naming::SafeBackup;
    // Names the original may have, in the same folder, most likely first:
    // the split at this machine's host name, then at each dash from the right.
    std::vector<std::string> originals;

    // The copy's naming and its originals; nullopt for any other name. The
    // older naming, which holds no mark of its own, counts only with this
    // machine's host name (`local_host`) in it.
    static std::optional<ConflictCopy> parse(const std::string& file_name, const std::string& local_host);

    // The readable name a copy kept beside its original takes:
    // "report (conflict 2027-01-02 14.05).odt" for original "report.odt"
    // and `stamp` "2027-01-02 14.05"; from `number` 2 on "… 14.05 2).odt".
    static std::string keep_both_name(const std::string& original_name, const std::string& stamp, int number);
    // The stamp for a modification time (seconds since the epoch), in local time.
    static std::string stamp(long long modified_unix);
};

#include "core/conflict_copy.h"

#include <glib/gi18n.h>
#include <glibmm/datetime.h>
#include <glibmm/ustring.h>

#include <cctype>

namespace {

constexpr char safe_backup_mark[] = "-safeBackup-";

bool all_digits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The extension as the client splits it off: from the last dot, unless that
// dot opens the name (".bashrc" has none).
std::string extension_of(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// What may follow the mark's number or the host: nothing, or the extension.
bool is_extension_or_nothing(const std::string& rest)
{
    return rest.empty() || (rest.front() == '.' && rest.find('-') == std::string::npos && rest.size() > 1);
}

// The originals for "STEM-HOST" + `extension`: at this machine's host first,
// then at each dash from the right (the shortest host first).
std::vector<std::string> originals_of(const std::string& stem_and_host, const std::string& extension,
                                      const std::string& local_host)
{
    std::vector<std::string> originals;
    auto add = [&](std::string::size_type dash) {
        if (dash == 0 || dash == std::string::npos)
            return;
        std::string original = stem_and_host.substr(0, dash) + extension;
        for (const auto& known : originals)
            if (known == original)
                return;
        originals.push_back(std::move(original));
    };
    const std::string host_suffix = "-" + local_host;
    if (!local_host.empty() && stem_and_host.size() > host_suffix.size() &&
        stem_and_host.compare(stem_and_host.size() - host_suffix.size(), host_suffix.size(), host_suffix) == 0)
        add(stem_and_host.size() - host_suffix.size());
    for (auto dash = stem_and_host.rfind('-'); dash != std::string::npos && dash > 0;
         dash = stem_and_host.rfind('-', dash - 1))
        add(dash);
    return originals;
}

}  // namespace

std::optional<ConflictCopy> ConflictCopy::parse(const std::string& name, const std::string& local_host)
{
    // name-host-safeBackup-NNNN.ext: the number has four digits at least.
    if (const auto mark = name.rfind(safe_backup_mark); mark != std::string::npos && mark > 0) {
        const std::string after = name.substr(mark + sizeof safe_backup_mark - 1);
        std::string::size_type digits = 0;
        while (digits < after.size() && std::isdigit(static_cast<unsigned char>(after[digits])))
            ++digits;
        const std::string rest = after.substr(digits);
        if (digits >= 4 && is_extension_or_nothing(rest)) {
            ConflictCopy copy;
            copy.naming = Naming::SafeBackup;
            copy.originals = originals_of(name.substr(0, mark), rest, local_host);
            if (!copy.originals.empty())
                return copy;
        }
    }
    // name-host.ext and name-host-N.ext (N from 2), with this machine's host.
    if (local_host.empty())
        return std::nullopt;
    const std::string host_part = "-" + local_host;
    for (auto at = name.find(host_part); at != std::string::npos; at = name.find(host_part, at + 1)) {
        if (at == 0)
            continue;
        std::string rest = name.substr(at + host_part.size());
        if (rest.size() > 1 && rest.front() == '-') {
            const auto end = rest.find('.', 1);
            const std::string number = rest.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            if (!all_digits(number) || number.front() == '0' || number == "1")
                continue;
            rest = end == std::string::npos ? std::string() : rest.substr(end);
        }
        if (!is_extension_or_nothing(rest))
            continue;
        ConflictCopy copy;
        copy.naming = Naming::HostName;
        copy.originals = {name.substr(0, at) + rest};
        return copy;
    }
    return std::nullopt;
}

std::string ConflictCopy::keep_both_name(const std::string& original_name, const std::string& stamp, int number)
{
    const std::string extension = extension_of(original_name);
    const std::string stem = original_name.substr(0, original_name.size() - extension.size());
    const std::string when = number >= 2 ? stamp + " " + std::to_string(number) : stamp;
    // TRANSLATORS: the name a conflicting copy takes beside its original:
    // %1 is the original's name without its extension, %2 the copy's date
    // and time ("report (conflict 2027-01-02 14.05)"). Slashes are not allowed.
    return Glib::ustring::compose(_("%1 (conflict %2)"), stem, when) + extension;
}

std::string ConflictCopy::stamp(long long modified_unix)
{
    const Glib::DateTime when = Glib::DateTime::create_now_local(static_cast<gint64>(modified_unix));
    return when ? when.format("%Y-%m-%d %H.%M").raw() : std::string();
}

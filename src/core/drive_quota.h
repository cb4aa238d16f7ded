#pragma once

#include "core/client.h"
#include "core/quota_level.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The account's space and drive, as the client tells them: 2.5's
// `--display-quota` (with --verbose it also prints the account lines), the
// account lines both series print at a verbose start, and the warnings 2.5
// prints when the space runs short. The client never prints the account's
// address.
namespace drive_quota {

struct Quota {
    std::optional<std::int64_t> total, used, remaining, deleted;
    // 2.5's "State:": "normal", "nearing", "critical" or "exceeded".
    std::string state;
    std::string drive_id;
    // The service keeps the figures back (some business accounts).
    bool restricted = false;
    bool known() const { return total && used; }
};

struct Account {
    // "personal", "business" or "documentLibrary", as the client prints it.
    std::string account_type;
    std::string drive_id;
    std::optional<std::int64_t> remaining;
};

// `--display-quota --verbose` for 2.5 (an unknown version gets it too);
// nothing for 2.4, which has no such option. 2.5 answers it beside a running
// monitor.
std::optional<std::vector<std::string>> query_arguments(const Client::Version& version);

Quota read_quota(const std::string& output);
Account read_account(const std::string& output);

// The level a line of the client's output warns of; None for any other line.
Level warning_level(std::string_view line);
// The highest level any line of `output` warns of.
Level highest_warning(const std::string& output);
// The level 2.5's quota "State:" names.
Level level_of_state(const std::string& state);

// A size in decimal units, one decimal at most ("12.3 GB", "1 TB", "512 bytes").
std::string size_text(std::int64_t bytes);
// "12.3 GB of 1 TB used".
std::string used_text(std::int64_t used, std::int64_t total);
// "987.7 GB left".
std::string left_text(std::int64_t remaining);
// The level in words, as the tray's tooltip and the notification's title
// say it ("OneDrive is nearly full"); "" for None.
std::string warning_title(Level level);
// What it means for the user, the notification's body.
std::string warning_body(Level level);
// The drive type in words: "Personal", "Business", "SharePoint library";
// an unknown one as the client wrote it.
std::string account_type_text(const std::string& account_type);

}  // namespace drive_quota

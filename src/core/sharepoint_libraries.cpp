/*
 * Reads the client's library listing into a Listing with one verdict, words that verdict for the
 * user, and writes a chosen drive id into a configuration file. read_listing hands each line to
 * take_line, which gathers fields in a Reading, and close_library moves a finished block into the
 * listing. Only after the last line does problem_of judge, from both the Reading and the raw
 * output. problem_text and choose_library are separate later steps that share no state with the
 * reading.
 */
#include "core/sharepoint_libraries.h"

#include "core/client_config.h"
#include "core/client_line.h"
#include "core/line_text.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <glibmm/ustring.h>

#include <algorithm>
#include <string_view>

namespace sharepoint_libraries {

namespace {

using line_text::starts_with;
using line_text::trim;

// Both series' words, the same in each.
constexpr std::string_view site_key = "Site Name:";
constexpr std::string_view library_key = "Library Name:";
constexpr std::string_view drive_id_key = "drive_id:";
constexpr std::string_view url_key = "Library URL:";
constexpr std::string_view query_key = "Office 365 Library Name Query:";
constexpr std::string_view not_found_phrase = "The requested SharePoint site could not be found";
constexpr std::string_view sites_heading = "The following SharePoint site names were returned:";
// "... cannot be used with --get-sharepoint-drive-id" (2.5) or "... with
// --get-O365-drive-id" (2.4).
constexpr std::string_view personal_phrase = "A OneDrive Personal Account cannot be used with";
constexpr std::string_view scope_phrase = "Authentication scope needs to be updated";
constexpr std::string_view cannot_access_phrase = "Your OneDrive Account and Authentication Scope cannot access";
constexpr std::string_view unknown_option_phrase = "Unrecognized option";
constexpr std::string_view error_prefix = "ERROR:";

bool holds(std::string_view line, std::string_view phrase) { return line.find(phrase) != std::string_view::npos; }

// Leaves `value` alone when the key does not match, so take_line can try one key after another
// with the same string. A key with nothing after it still matches and gives "".
bool value_of(std::string_view line, std::string_view key, std::string& value)
{
    if (!starts_with(line, key))
        return false;
    value = std::string(trim(line.substr(key.size())));
    return true;
}

// What take_line remembers between lines. `site` outlives the block it came with, so several
// libraries under one site line all get that site's name.
struct Reading {
    Listing listing;
    bool not_found = false;
    bool in_sites = false;
    std::string site;  // the latest "Site Name:"
    Library pending;   // filled as its lines come
    std::vector<std::string> errors;
};

// A block without a drive id is dropped, since that id is what selects a library. `pending` is
// emptied either way, so closing twice is harmless: the URL line closes a block, and dashes after
// it find no drive id and add nothing.
void close_library(Reading& reading)
{
    if (!reading.pending.drive_id.empty()) {
        reading.pending.site = reading.site;
        reading.listing.libraries.push_back(reading.pending);
    }
    reading.pending = Library{};
}

void take_line(Reading& reading, std::string_view line)
{
    std::string value;
    if (reading.in_sites) {
        // " * Marketing", one a line, to the end of the output.
        if (starts_with(line, "* ")) {
            reading.listing.sites.emplace_back(trim(line.substr(2)));
            return;
        }
        // An empty line leaves the list of sites open. Any other line ends it and goes on to the
        // tests below, so a key line after the list is not lost.
        if (!line.empty())
            reading.in_sites = false;
    }
    if (value_of(line, site_key, value)) {
        // Closed before `site` changes, or a block still open would be filed under the new site's
        // name.
        close_library(reading);
        reading.site = value;
    } else if (value_of(line, library_key, value)) {
        // A second name means the earlier block had no URL line to close it. The test on the name
        // keeps a drive id that came before its own library's name.
        if (!reading.pending.name.empty())
            close_library(reading);
        reading.pending.name = value;
    } else if (value_of(line, drive_id_key, value)) {
        reading.pending.drive_id = value;
    } else if (value_of(line, url_key, value)) {
        reading.pending.url = value;
        close_library(reading);
    } else if (starts_with(line, "---")) {
        close_library(reading);
    } else if (starts_with(line, sites_heading)) {
        close_library(reading);
        reading.in_sites = true;
    } else if (holds(line, not_found_phrase)) {
        // A line with both this phrase and the ERROR prefix lands here, so it sets the flag and
        // stays out of `detail`.
        reading.not_found = true;
    } else if (starts_with(line, error_prefix)) {
        reading.errors.emplace_back(trim(line.substr(error_prefix.size())));
    }
}

bool any_line(const std::string& output, std::string_view phrase) { return holds(output, phrase); }

// The first cause that fits wins, so the order matters. A listed library outranks the error
// phrases, and the exit status has no say.
Problem problem_of(const Reading& reading, const std::string& output, const std::string& site)
{
    if (!reading.listing.libraries.empty())
        return Problem::None;
    if (any_line(output, unknown_option_phrase))
        return Problem::OptionUnknown;
    if (any_line(output, personal_phrase))
        return Problem::PersonalAccount;
    // Before the sign-in's own check: its advice names --reauth too.
    if (any_line(output, scope_phrase) || any_line(output, cannot_access_phrase))
        return Problem::NotAllowed;
    if (reading.not_found) {
        // The site answered the search, yet gave no library: its name is
        // among those returned.
        const auto& sites = reading.listing.sites;
        // Compared exactly: asked for "marketing" with "Marketing" returned, this is SiteNotFound;
        // asked for "Marketing", it is NoLibraries.
        return std::find(sites.begin(), sites.end(), site) != sites.end() ? Problem::NoLibraries
                                                                           : Problem::SiteNotFound;
    }
    if (says_reauth_needed(output))
        return Problem::SignInExpired;
    if (says_network_lost(output) || is_network_end(output))
        return Problem::Offline;
    // A wildcard query lists the sites without a "not found" line.
    if (!reading.listing.sites.empty())
        return Problem::SiteNotFound;
    return Problem::Failed;
}

// {"A", "B"} with ", " gives "A, B"; an empty list gives "". The separator waits until there is
// text, so empty items at the front leave no trace.
std::string joined(const std::vector<std::string>& items, const std::string& separator)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

}  // namespace

Listing read_listing(const std::string& output, int exit_status, const std::string& site)
{
    Reading reading;
    line_text::for_each_line(output, [&](std::string_view line) { take_line(reading, line); });
    // The last block may have no URL line or dashes after it; without this call it would be lost.
    close_library(reading);
    reading.listing.problem = problem_of(reading, output, site);
    reading.listing.detail = joined(reading.errors, "\n");
    // Only a failure with no ERROR text and a nonzero exit status shows the whole output. With
    // status 0 the detail stays empty and problem_text uses its sentence without a reason.
    if (reading.listing.problem == Problem::Failed && reading.listing.detail.empty() && exit_status != 0)
        reading.listing.detail = std::string(trim(output));
    return reading.listing;
}

std::string problem_text(const Listing& listing, const std::string& site)
{
    switch (listing.problem) {
    case Problem::None:
        return {};
    case Problem::SiteNotFound:
        if (listing.sites.empty())
            return Glib::ustring::compose(_("No SharePoint site is named \u201c%1\u201d, and the account can "
                                            "reach no other site."),
                                          site);
        return Glib::ustring::compose(_("No SharePoint site is named \u201c%1\u201d (the name must match exactly, "
                                        "capitals included). The sites this account can reach: %2"),
                                      site, joined(listing.sites, ", "));
    case Problem::NoLibraries:
        return Glib::ustring::compose(_("The site \u201c%1\u201d has no document library this account can sync."),
                                      site);
    case Problem::PersonalAccount:
        return _("This is a personal Microsoft account: only a work or school account has SharePoint libraries. "
                 "Cancel, and add the account again with a work or school sign-in.");
    case Problem::NotAllowed:
        return _("This sign-in may not list SharePoint sites. Ask whoever runs your organisation's SharePoint for "
                 "access, or sign in again.");
    case Problem::SignInExpired:
        return _("The account's sign-in is no longer valid. Cancel, and add the account again to sign in anew.");
    case Problem::Offline:
        return _("The OneDrive service could not be reached. Check the network connection and try again.");
    case Problem::OptionUnknown:
        return _("The installed OneDrive client cannot list SharePoint libraries.");
    case Problem::Failed:
        if (listing.detail.empty())
            return _("The client could not list the site\u2019s libraries.");
        return Glib::ustring::compose(_("The client could not list the site\u2019s libraries: %1"), listing.detail);
    }
    return {};
}

std::string readable_url(const Library& library)
{
    // An escape that does not decode to UTF-8 (or to a NUL) is shown as
    // the client wrote it.
    char* plain = g_uri_unescape_string(library.url.c_str(), nullptr);
    // Copied into a std::string before the buffer is freed. "Shared%20Documents" comes out as
    // "Shared Documents".
    std::string text = plain && g_utf8_validate(plain, -1, nullptr) ? plain : library.url;
    g_free(plain);
    return text;
}

std::optional<std::string> drive_id_problem(const std::string& drive_id)
{
    if (drive_id.empty() || !client_config::is_writable_value(drive_id) ||
        drive_id.find('"') != std::string::npos)
        // Not quoted: it may not even be text.
        return std::string(_("The client listed a library whose drive id cannot be written into its configuration."));
    return std::nullopt;
}

std::optional<std::string> choose_library(const std::string& config_file, const std::string& drive_id)
{
    // Checked first, so a refused id returns before the configuration file is touched.
    if (auto problem = drive_id_problem(drive_id))
        return problem;
    const auto edit = client_config::set_options_in_file(config_file, {{"drive_id", drive_id}});
    if (!edit.error.empty())
        return Glib::ustring::compose(_("The library could not be set in %1: %2"), config_file, edit.error);
    if (edit.outcome == client_config::EditOutcome::Unsupported)
        return drive_id_problem(drive_id).value_or(std::string());
    return std::nullopt;
}

}  // namespace sharepoint_libraries

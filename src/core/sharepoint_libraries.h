#pragma once

#include <optional>
#include <string>
#include <vector>

// A SharePoint site's document libraries, as the client lists them when
// asked for a site by its name (`--get-sharepoint-drive-id SITE` in 2.5,
// `--get-O365-drive-id SITE` in 2.4), and the drive_id that makes an
// account's client sync one of them.
//
// Both series print the same block per library, between lines of dashes:
//   Site Name:    Marketing
//   Library Name: Documents
//   drive_id:     b!6H_y8B...xU5
//   Library URL:  https://contoso.sharepoint.com/sites/Marketing/Shared%20Documents
// and exit 0 whatever happened, an unknown site or a personal account
// included: only the words tell. 2.4 writes its ERROR lines to standard
// error, so the listing is read from both streams.
namespace sharepoint_libraries {

struct Library {
    std::string site;
    std::string name;
    std::string drive_id;
    std::string url;
};

enum class Problem {
    None,              // libraries were listed
    SiteNotFound,      // no site has that name (exactly, case included)
    NoLibraries,       // the site is there, but lists no library to sync
    PersonalAccount,   // only a work or school account has SharePoint sites
    NotAllowed,        // the sign-in's scope cannot reach the sites (--reauth)
    SignInExpired,     // the sign-in is no longer valid
    Offline,           // the service could not be reached
    OptionUnknown,     // the client has no such query
    Failed,            // any other error the client printed
};

struct Listing {
    std::vector<Library> libraries;
    Problem problem = Problem::None;
    // The names the site search returned, as the client lists them when
    // none matched (the user may have meant one of them).
    std::vector<std::string> sites;
    // The client's own ERROR lines, for a failure the words above miss.
    std::string detail;
};

// What the client printed (standard output and error together) and its
// exit status; `site` is the name asked for.
Listing read_listing(const std::string& output, int exit_status, const std::string& site);

// What to tell the user when `listing` has no library to offer; "" when it
// has. `site` is the name asked for.
std::string problem_text(const Listing& listing, const std::string& site);

// A library's address as a person reads it (the client prints it percent-encoded).
std::string readable_url(const Library& library);

// Why `drive_id` cannot be written into the client's configuration, or
// nullopt when it can (the client reads `drive_id = "..."` and nothing may
// end the quoted value early).
std::optional<std::string> drive_id_problem(const std::string& drive_id);

// Sets drive_id in the account's configuration file `config_file`, keeping
// every other line, comments included, the file's mode, and replacing it
// atomically; a new file is made 0600. nullopt when it was written, else
// why not.
std::optional<std::string> choose_library(const std::string& config_file, const std::string& drive_id);

}  // namespace sharepoint_libraries

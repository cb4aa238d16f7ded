// The listing of a SharePoint site's libraries, in the words both series
// print (copied from the real 2.4.23 and 2.5.4 run against the stand-in Graph
// service; tests/net/real_client_sharepoint_test.cpp checks them against the
// clients themselves), and the drive_id written into an account's
// configuration.
#include "core/client.h"
#include "core/client_config.h"
#include "core/run_command.h"
#include "core/sharepoint_libraries.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace sharepoint_libraries;
using test_support::TempDir;

namespace {

// Start-up lines that come before the answer. They include a WARNING and other lines with colons,
// so the answer has to be found by its words and not by its position or by the mere presence of a
// colon.
const std::string preamble_25 =
    "D-Bus message bus daemon is available; GUI notifications are now enabled\n"
    "\n"
    "WARNING: Your cURL/libcurl version (7.88.1) has known HTTP/2 bugs that impact the use of this client.\n"
    "Using IPv4 and IPv6 (if configured) for all network operations\n"
    "Attempting to contact Microsoft OneDrive Login Service\n"
    "Successfully reached Microsoft OneDrive Login Service\n"
    "Configuring Global Azure AD Endpoints\n"
    "\n";
const std::string preamble_24 =
    "Using dry-run database copy for OneDrive API query\n"
    "Configuring Global Azure AD Endpoints\n"
    "Initializing the Synchronization Engine ...\n";

// Two records between rule lines. The second has a space in its name and %20 in its address, which
// the test of the single fields relies on to tell the printed address from the readable one.
const std::string two_libraries =
    "Office 365 Library Name Query: Marketing\n"
    "-----------------------------------------------\n"
    "Site Name:    Marketing\n"
    "Library Name: Documents\n"
    "drive_id:     b!AAAA-documents_1234\n"
    "Library URL:  https://contoso.sharepoint.com/sites/Marketing/Shared%20Documents\n"
    "-----------------------------------------------\n"
    "Site Name:    Marketing\n"
    "Library Name: Brand Assets\n"
    "drive_id:     b!BBBB-brand_5678\n"
    "Library URL:  https://contoso.sharepoint.com/sites/Marketing/Brand%20Assets\n"
    "-----------------------------------------------\n";

// This line alone does not settle the problem: it appears in rows that expect SiteNotFound and in
// the one that expects NoLibraries. That last row differs in having a rule line after the query
// and the asked name among the sites returned.
const std::string not_found_line =
    "ERROR: The requested SharePoint site could not be found. Please check it's name and your permissions to access "
    "the site.\n";
// A site name runs from after the " * " to the end of the line. "Engineering Team" would be cut
// short by a reader that stopped at the first space.
const std::string sites_returned =
    "The following SharePoint site names were returned:\n"
    " * Marketing\n"
    " * Engineering Team\n";

// One run of the client and what has to be read from it. The site is the name that was asked for,
// an input like the output and the exit status; the problem, drive_ids and sites are expected
// results. Both lists are compared in order, so they have to be written in the order the client
// prints them.
struct Case {
    const char* what;
    std::string output;
    int exit_status;
    std::string site;
    Problem problem;
    std::vector<std::string> drive_ids;
    std::vector<std::string> sites;
};

// Exit status 0 is no proof of success: the missing site, the personal account and the failed
// search all end with 0. Nor does an ERROR line prove failure: the row with a held-back site
// prints two of them and still expects Problem::None, because the library b!AAAA follows.
std::vector<Case> cases()
{
    // Site names are matched with their case: asking for "marketing" when "Marketing" is listed
    // expects SiteNotFound. The wildcard row expects the same problem although no error line is
    // printed, since a list of sites without a library is still no answer to choose from.
    return {
        {"2.5: two libraries", preamble_25 + two_libraries, 0, "Marketing", Problem::None,
         {"b!AAAA-documents_1234", "b!BBBB-brand_5678"}, {}},
        {"2.4: two libraries", preamble_24 + two_libraries, 0, "Marketing", Problem::None,
         {"b!AAAA-documents_1234", "b!BBBB-brand_5678"}, {}},
        {"2.5 with 2.4's option: deprecated but answered",
         preamble_25 +
             "DEPRECIATION WARNING: --get-O365-drive-id has been deprecated in favour of --get-sharepoint-drive-id\n"
             "DEPRECIATION WARNING: Deprecated commands will be removed in a future release.\n" + two_libraries,
         0, "Marketing", Problem::None, {"b!AAAA-documents_1234", "b!BBBB-brand_5678"}, {}},
        {"2.5: a site whose name is held back, beside the one asked",
         preamble_25 + "Office 365 Library Name Query: Marketing\n\n"
                       "ERROR: SharePoint Site details not provided for: Site 'name' was restricted by OneDrive API "
                       "permissions\n"
                       "ERROR: The SharePoint Site results returned from OneDrive API do not contain the required "
                       "items to match. Please check your permissions with your site administrator.\n"
                       "-----------------------------------------------\n"
                       "Site Name:    Marketing\nLibrary Name: Documents\ndrive_id:     b!AAAA\n"
                       "Library URL:  https://x/y\n-----------------------------------------------\n",
         0, "Marketing", Problem::None, {"b!AAAA"}, {}},
        {"2.5: no such site", preamble_25 + "Office 365 Library Name Query: Nowhere\n\n" + not_found_line + "\n" +
                                  sites_returned,
         0, "Nowhere", Problem::SiteNotFound, {}, {"Marketing", "Engineering Team"}},
        {"2.4: no such site, its error on standard error",
         preamble_24 + "Office 365 Library Name Query: marketing\n\n" + not_found_line + "\n" + sites_returned, 0,
         "marketing", Problem::SiteNotFound, {}, {"Marketing", "Engineering Team"}},
        {"2.5: the site has no library",
         preamble_25 + "Office 365 Library Name Query: Empty\n-----------------------------------------------\n\n" +
             not_found_line + "\nThe following SharePoint site names were returned:\n * Empty\n",
         0, "Empty", Problem::NoLibraries, {}, {"Empty"}},
        {"2.5: a wildcard lists the sites only",
         preamble_25 + "Office 365 Library Name Query: *\n\n" + sites_returned, 0, "*", Problem::SiteNotFound, {},
         {"Marketing", "Engineering Team"}},
        {"2.5: a personal account",
         preamble_25 + "ERROR: A OneDrive Personal Account cannot be used with --get-sharepoint-drive-id. Please "
                       "re-authenticate your client using a OneDrive Business Account.\n",
         0, "Marketing", Problem::PersonalAccount, {}, {}},
        {"2.4: a personal account",
         preamble_24 + "ERROR: A OneDrive Personal Account cannot be used with --get-O365-drive-id. Please "
                       "re-authenticate your client using a OneDrive Business Account.\n",
         0, "Marketing", Problem::PersonalAccount, {}, {}},
        {"both: the scope cannot reach the sites",
         preamble_25 + "Office 365 Library Name Query: Marketing\n"
                       "ERROR: Query of OneDrive for Office 365 Library Name failed\n"
                       "ERROR: Authentication scope needs to be updated. Use --reauth and re-authenticate client.\n",
         0, "Marketing", Problem::NotAllowed, {}, {}},
        {"2.5: the service failed the search",
         preamble_25 + "Office 365 Library Name Query: Marketing\n"
                       "ERROR: Query of OneDrive for Office 365 Library Name failed\n"
                       "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
                       "  Error Message:    HTTP request returned status code 500 (Internal Server Error)\n",
         0, "Marketing", Problem::Failed, {}, {}},
        {"2.5: the sign-in is no longer valid",
         "AADSTS70000: The provided value for the 'code' parameter is not valid.\n"
         "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.\n",
         1, "Marketing", Problem::SignInExpired, {}, {}},
        {"2.5: offline",
         "Attempting to contact Microsoft OneDrive Login Service\n"
         "Cannot connect to Microsoft OneDrive Service - Network Connection Issue: Couldn't resolve host name on "
         "handle 0x55\n"
         "ERROR: Unable to reach Microsoft OneDrive API service, unable to initialise application\n",
         1, "Marketing", Problem::Offline, {}, {}},
        {"2.4 asked with 2.5's option",
         "Unrecognized option --get-sharepoint-drive-id\nTry 'onedrive -h' for more information\n", 1, "Marketing",
         Problem::OptionUnknown, {}, {}},
        {"nothing printed, a failure", "", 1, "Marketing", Problem::Failed, {}, {}},
    };
}

}  // namespace

TEST(SharePointListing, IsReadInBothSeriesWordsWithEachOfTheirAnswers)
{
    // The checks in this loop are EXPECTs, so a failing row does not hide the later ones, and the
    // row's text is printed to tell which one failed.
    for (const Case& c : cases()) {
        const Listing listing = read_listing(c.output, c.exit_status, c.site);
        EXPECT_EQ(listing.problem, c.problem) << c.what;
        // The ids are gathered into a plain list so that one comparison covers their number, their
        // order and their text. A row without libraries has to give an empty list.
        std::vector<std::string> ids;
        for (const auto& library : listing.libraries)
            ids.push_back(library.drive_id);
        EXPECT_EQ(ids, c.drive_ids) << c.what;
        EXPECT_EQ(listing.sites, c.sites) << c.what;
        // Whatever went wrong, the user is told something; a listing with
        // libraries has nothing to tell.
        EXPECT_EQ(problem_text(listing, c.site).empty(), c.problem == Problem::None) << c.what;
    }
}

TEST(SharePointListing, KeepsEachLibrarysNameSiteAndAddress)
{
    const Listing listing = read_listing(preamble_25 + two_libraries, 0, "Marketing");
    // An ASSERT, because the next line takes the element at index 1, which would be out of range
    // if fewer libraries had been read.
    ASSERT_EQ(listing.libraries.size(), 2u);
    const Library& brand = listing.libraries[1];
    EXPECT_EQ(brand.site, "Marketing");
    EXPECT_EQ(brand.name, "Brand Assets");
    EXPECT_EQ(brand.url, "https://contoso.sharepoint.com/sites/Marketing/Brand%20Assets");
    // The stored address stays as printed, with "Brand%20Assets"; the decoding to "Brand Assets"
    // happens in readable_url() alone, for display.
    EXPECT_EQ(readable_url(brand), "https://contoso.sharepoint.com/sites/Marketing/Brand Assets");
    // An escape that is no UTF-8 stays as printed.
    EXPECT_EQ(readable_url({"", "", "", "https://x/%FF"}), "https://x/%FF");
}

TEST(SharePointListing, TheUserIsToldTheSitesThereAreAndTheClientsOwnError)
{
    // The asked name differs from the listed "Marketing" in its first letter's case, so the two
    // checks below can tell the quoted question from the list of sites offered instead.
    const Listing missing = read_listing(preamble_25 + not_found_line + sites_returned, 0, "marketing");
    const std::string text = problem_text(missing, "marketing");
    EXPECT_NE(text.find("\u201cmarketing\u201d"), std::string::npos) << text;
    EXPECT_NE(text.find("Marketing, Engineering Team"), std::string::npos) << text;
    // The exit status is 0 and there is no preamble, so the error line is all there is to go by.
    // The text for the user has to carry the client's own words, not just a general failure.
    const Listing failed = read_listing("ERROR: Query of OneDrive for Office 365 Library Name failed\n", 0, "x");
    EXPECT_NE(problem_text(failed, "x").find("Query of OneDrive for Office 365 Library Name failed"),
              std::string::npos);
}

// The option's name depends on the parsed version, so a wrong choice would make the 2.4 client
// stop with "Unrecognized option", as one row of the listing table shows.
TEST(SharePointQuery, EachSeriesGetsItsOwnOptionWithTheSiteInOneWord)
{
    const struct {
        const char* version;
        std::vector<std::string> expected;
    } table[] = {
        {"onedrive v2.4.23-1", {"--get-O365-drive-id=Marketing"}},
        {"onedrive v2.5.4-1", {"--get-sharepoint-drive-id=Marketing"}},
        {"onedrive v2.5.11", {"--get-sharepoint-drive-id=Marketing"}},
        {"", {"--get-sharepoint-drive-id=Marketing"}},  // unknown: the newer form
    };
    for (const auto& row : table)
        EXPECT_EQ(Client::library_query_arguments(Client::parse_version(row.version), "Marketing"), row.expected)
            << row.version;
    // A name that starts with a dash and holds a space stays behind the equals sign in a single
    // argument. Split up or passed separately, "-x" and "--y" could be taken for options of their
    // own.
    EXPECT_EQ(Client::library_query_arguments(Client::parse_version("onedrive v2.5.4"), "-x --y"),
              std::vector<std::string>{"--get-sharepoint-drive-id=-x --y"});
}

// 2.4 prints its errors on standard error: the query's output must hold them,
// after the account's own --confdir.
TEST(SharePointQuery, RunsInTheAccountsDirectoryAndHearsStandardError)
{
    TempDir dir;
    const std::string script = dir / "client";
    // With --confdir and its directory in front, --version is the third argument, hence $3. That
    // call reports 2.4.23 and stops; any other call echoes its arguments to standard output and
    // writes the error to standard error, so the test can see both streams.
    test_support::write_file(script, "#!/bin/sh\n"
                                     "[ \"$3\" = --version ] && { echo 'onedrive v2.4.23-1'; exit 0; }\n"
                                     "echo \"args: $*\"\n"
                                     "echo 'ERROR: A OneDrive Personal Account cannot be used with "
                                     "--get-O365-drive-id.' >&2\n");
    ::chmod(script.c_str(), 0755);
    Client client(script, dir / "work");
    CommandResult result;
    bool done = false;
    // The callback writes to result and done by reference, so both have to outlive the query; the
    // loop below runs until the callback has been called.
    client.run_library_query("Team Site", [&](const CommandResult& r) {
        result = r;
        done = true;
    });
    // Nothing in result means anything before the callback has run, so a timeout has to end the
    // test here.
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return done; }, 20000));
    // The older option in this line shows that the version was asked for first, since an unknown
    // version would have got the newer one. The shell's $* joins the arguments with spaces, so
    // this cannot show that "Team Site" was one argument; the test of the arguments does.
    EXPECT_NE(result.output.find("args: --confdir " + dir / "work" + " --get-O365-drive-id=Team Site\n"),
              std::string::npos)
        << result.output;
    // The script ends with status 0, so PersonalAccount can come just from the text it wrote to
    // standard error.
    EXPECT_EQ(read_listing(result.output, result.exit_status, "Team Site").problem, Problem::PersonalAccount)
        << result.output;
}

TEST(SharePointQuery, AnAnswerAfterTheClientHasGoneIsDropped)
{
    TempDir dir;
    const std::string script = dir / "client";
    // The pause keeps the script from answering before the client below is destroyed at the end of
    // its block.
    test_support::write_file(script, "#!/bin/sh\nsleep 0.3\necho 'onedrive v2.5.4'\n");
    ::chmod(script.c_str(), 0755);
    // Declared outside the client's block because the callback refers to it: a late call then sets
    // a live variable and fails the test, instead of writing to one that is gone.
    bool called = false;
    {
        Client client(script, dir / "work");
        client.run_library_query("Site", [&](const CommandResult&) { called = true; });
    }
    // The condition is never true, so the main loop keeps turning up to its limit and a late
    // answer gets its chance to arrive. Without this the check below would pass before the script
    // had printed anything.
    test_support::run_main_loop_until([] { return false; }, 1500);
    EXPECT_FALSE(called);
}

namespace {

// The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
// sticky: a regular file's 0100640 becomes 0640.
mode_t mode_of(const std::string& path)
{
    // Zeroed first, so a file that cannot be read by stat gives mode 0 and fails the comparison
    // instead of yielding leftover memory.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace

TEST(SharePointChoice, TheDriveIdIsSetAndEveryOtherLineKept)
{
    TempDir dir;
    const std::string config = dir / "config";
    // Two lines name drive_id, but the one behind the semicolon is a comment. A plain search for
    // the word would change the wrong line, and adding a new line at the end would leave the old
    // id in force or the key set twice.
    const std::string before = "# Work's SharePoint library\n"
                               "sync_dir = \"~/Work\"\n"
                               "; drive_id = \"commented out\"\n"
                               "drive_id = \"b!old\"\n"
                               "skip_dir = \"Private|Archive\"\n";
    test_support::write_file(config, before);
    ::chmod(config.c_str(), 0640);
    // An empty optional means success; a refusal comes back as a value.
    EXPECT_EQ(choose_library(config, "b!AAAA-documents_1234"), std::nullopt);
    EXPECT_EQ(test_support::read_file(config), "# Work's SharePoint library\n"
                                               "sync_dir = \"~/Work\"\n"
                                               "; drive_id = \"commented out\"\n"
                                               "drive_id = \"b!AAAA-documents_1234\"\n"
                                               "skip_dir = \"Private|Archive\"\n");
    // 0640 was chosen to differ from the 0600 that a newly created file gets, so this shows that
    // the existing mode is kept when the file is rewritten.
    EXPECT_EQ(mode_of(config), 0640u);
}

TEST(SharePointChoice, ANewConfigurationIsPrivateAndABadIdIsRefused)
{
    TempDir dir;
    const std::string config = dir / "config";
    // The file does not exist yet, so this call has to create it, and the loop below then works on
    // what it wrote.
    EXPECT_EQ(choose_library(config, "b!new"), std::nullopt);
    EXPECT_EQ(test_support::read_file(config), "drive_id = \"b!new\"\n");
    EXPECT_EQ(mode_of(config), 0600u);
    // An empty id selects nothing, a quote would end the value early, a line break would smuggle
    // in a second setting, here a sync_dir of "/", and the byte 0xff occurs in no UTF-8 text.
    for (const char* bad : {"", "b!\"x", "b!a\nsync_dir = \"/\"", "\xff"}) {
        EXPECT_TRUE(choose_library(config, bad).has_value()) << bad;
        // A refusal has to come before anything is written, so the id set at the start is still
        // there after each bad one.
        EXPECT_EQ(test_support::read_file(config), "drive_id = \"b!new\"\n") << bad;
    }
}

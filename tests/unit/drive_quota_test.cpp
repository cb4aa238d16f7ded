/*
 * Feeds text printed by two series of the onedrive client to the drive_quota functions and checks
 * the figures, account details and warning levels read from it. Further tests cover the wording
 * shown to the user and the choice of query arguments. Most cases sit in tables, each row becoming
 * a test of its own, and two captured outputs are shared by several tests. The functions get their
 * input as arguments; only the locale test changes state of the whole process, and it puts that
 * back.
 */
#include "core/drive_quota.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using drive_quota::Level;

// What the real 2.5.4 printed here for `--display-quota --verbose`, against a
// stand-in Graph service on loopback (a business drive of 1 TB). It exited 0.
constexpr const char* display_quota_25 =
    "Opening the item database ...\n"
    "Downgrading all HTTP operations to HTTP/1.1 due to user configuration\n"
    "Application Version:  onedrive v2.5.4-1\n"
    "Account Type:         business\n"
    "Default Drive ID:     a1b2c3d4e5f60718\n"
    "Default Root ID:      A1B2C3D4E5F60718!101\n"
    "Remaining Free Space: 919.82 GB (987654321000 bytes)\n"
    "Sync Engine Initialised with new Onedrive API instance\n"
    "Microsoft OneDrive quota information as reported for this Drive ID: a1b2c3d4e5f60718\n"
    "\n"
    "Deleted:   0.00 GB (1024 bytes)\n"
    "Remaining: 919.82 GB (987654321000 bytes)\n"
    "State:     normal\n"
    "Total:     931.32 GB (1000000000000 bytes)\n"
    "Used:      11.50 GB (12345679000 bytes)\n"
    "\n";

// The real 2.4.23 here, `--synchronize --verbose` against the same stand-in.
constexpr const char* verbose_start_24 =
    "All operations will be performed in: /home/ada/OneDrive\n"
    "Application version: v2.4.23-1\n"
    "Account Type: business\n"
    "Default Drive ID: a1b2c3d4e5f60718\n"
    "Default Root ID: A1B2C3D4E5F60718!101\n"
    "Remaining Free Space: 987654321000\n"
    "Fetching details for OneDrive Root\n";

// The exact byte counts in brackets are read, not the rounded figures before them. The client's
// "931.32 GB" counts in units of 1024, while the texts made here count in units of 1000, so the
// same 1000000000000 bytes read "1 TB". Used and remaining add up to the total: 12345679000 +
// 987654321000.
TEST(DriveQuota, ReadsTheNewerClientsQuota)
{
    const auto quota = drive_quota::read_quota(display_quota_25);
    EXPECT_EQ(quota.drive_id, "a1b2c3d4e5f60718");
    EXPECT_EQ(quota.total, 1000000000000);
    EXPECT_EQ(quota.used, 12345679000);
    EXPECT_EQ(quota.remaining, 987654321000);
    EXPECT_EQ(quota.deleted, 1024);
    EXPECT_EQ(quota.state, "normal");
    EXPECT_FALSE(quota.restricted);
    EXPECT_TRUE(quota.known());
    // The two optionals can be dereferenced here because the checks above compare them with plain
    // numbers, which an empty optional never equals.
    EXPECT_EQ(drive_quota::used_text(*quota.used, *quota.total), "12.3 GB of 1 TB used");
    EXPECT_EQ(drive_quota::left_text(*quota.remaining), "987.7 GB left");
}

TEST(DriveQuota, RestrictedOrMissingQuotaIsNotKnown)
{
    // 2.5.4's strings: a drive whose figures the service keeps back.
    const auto restricted =
        drive_quota::read_quota("Microsoft OneDrive quota information is being restricted for this Drive ID: b!x\n");
    // The drive ID is still read from the line, but without figures the quota does not count as
    // known.
    EXPECT_TRUE(restricted.restricted);
    EXPECT_EQ(restricted.drive_id, "b!x");
    EXPECT_FALSE(restricted.known());
    // 2.4.23 knows no --display-quota (seen: it exits 1 with this).
    const auto older = drive_quota::read_quota("Unrecognized option --display-quota\nTry 'onedrive -h' for more information\n");
    // An error message in place of a quota gives an empty result, so a caller can ask known()
    // without looking at the exit code first.
    EXPECT_FALSE(older.known());
    EXPECT_TRUE(older.drive_id.empty());
}

struct AccountCase {
    const char* name;
    const char* output;
    // An empty string for this field or the drive ID means that the output has no such line.
    const char* type;
    const char* drive_id;
    // Empty means that no figure was given, which is not the same as 0, a full drive.
    std::optional<std::int64_t> remaining;
};

class AccountLines : public ::testing::TestWithParam<AccountCase> {};

TEST_P(AccountLines, AreRead)
{
    const AccountCase& c = GetParam();
    const auto account = drive_quota::read_account(c.output);
    EXPECT_EQ(account.account_type, c.type);
    EXPECT_EQ(account.drive_id, c.drive_id);
    EXPECT_EQ(account.remaining, c.remaining);
}

// Both series must give the same result although they write the space differently: "919.82 GB
// (987654321000 bytes)" in one and the bare number in the other. "0 KB" has no byte count in
// brackets and still reads as 0, while "Not Available" leaves the figure empty. The configuration
// line names a drive_id but says nothing about the account, so it must fill in no field.
INSTANTIATE_TEST_SUITE_P(
    BothSeries, AccountLines,
    ::testing::Values(AccountCase{"Newer", display_quota_25, "business", "a1b2c3d4e5f60718", 987654321000},
                      AccountCase{"Older", verbose_start_24, "business", "a1b2c3d4e5f60718", 987654321000},
                      // 2.5.4 with no space left (seen), and its line when the figure is missing (strings).
                      AccountCase{"NewerNoSpace", "Account Type:         personal\nRemaining Free Space: 0 KB\n",
                                  "personal", "", 0},
                      AccountCase{"NotAvailable", "Remaining Free Space: Not Available\n", "", "", std::nullopt},
                      // 2.4.23's figure after a change.
                      AccountCase{"OlderUpdated", "Updated Remaining Free Space: 1234\n", "", "", 1234},
                      AccountCase{"ConfigDisplayIsNoAccount", "Config option 'drive_id'                     = \n",
                                  "", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct LevelCase {
    const char* name;
    const char* line;
    Level level;
};

class QuotaWarning : public ::testing::TestWithParam<LevelCase> {};

TEST_P(QuotaWarning, HasItsLevel) { EXPECT_EQ(drive_quota::warning_level(GetParam().line), GetParam().level); }

// The prefix alone decides nothing: "WARNING:" opens lines of level Nearing, of level Critical and
// of no level, and an "ERROR:" line about zero space counts as Exceeded. The last four rows hold
// tempting words, such as "storage is exceeded" in the advice line and "free space" in the one
// about the local disk, and must give None.
INSTANTIATE_TEST_SUITE_P(
    BothSeries, QuotaWarning,
    ::testing::Values(
        // The real 2.5.4 here, with the stand-in's quota at 95%, 99.5% and 100%.
        LevelCase{"Nearing",
                  "WARNING: Your Microsoft OneDrive storage is nearing capacity, with less than 10% of your available "
                  "space remaining.",
                  Level::Nearing},
        LevelCase{"Critical",
                  "WARNING: Your Microsoft OneDrive storage is critically low, with less than 1% of your available "
                  "space remaining.",
                  Level::Critical},
        LevelCase{"Exceeded",
                  "CRITICAL: Your Microsoft OneDrive storage limit has been exceeded. You can no longer upload new "
                  "content to Microsoft OneDrive.",
                  Level::Exceeded},
        LevelCase{"ZeroSpace25",
                  "ERROR: OneDrive account currently has zero space available. Please free up some space online or "
                  "purchase additional capacity.",
                  Level::Exceeded},
        // 2.5.4's and 2.4.23's strings when the figures are missing.
        LevelCase{"MissingQuota25",
                  "ERROR: OneDrive quota information is missing. Your OneDrive account potentially has zero space "
                  "available. Please free up some space online.",
                  Level::Exceeded},
        LevelCase{"MissingQuota24",
                  "ERROR: OneDrive quota information is missing. Potentially your OneDrive account currently has zero "
                  "space available. Please free up some space online.",
                  Level::Exceeded},
        // Lines that are no level.
        LevelCase{"AdviceLine",
                  "         Delete unneeded files or upgrade your storage plan now, as further uploads will not be "
                  "possible once storage is exceeded",
                  Level::None},
        LevelCase{"Restricted24",
                  "WARNING: OneDrive quota information is being restricted or providing a zero value. Please fix by "
                  "speaking to your OneDrive / Office 365 Administrator.",
                  Level::None},
        LevelCase{"CurlWarning", "WARNING: Your cURL/libcurl version (7.88.1) has known HTTP/2 bugs that impact the use of this client.",
                  Level::None},
        LevelCase{"LocalDisk",
                  "Please check your disk's health using a disk utility tool, ensure there is enough free space, and "
                  "check the filesystem for errors.",
                  Level::None}),
    [](const auto& info) { return info.param.name; });

// A run's output is searched as a whole and its highest level wins, so blank lines and rows of
// asterisks around a warning must not matter.
TEST(DriveQuota, HighestWarningOfARunAndTheStateWord)
{
    // The real 2.5.4's exceeded start: the error line, then the framed warning.
    EXPECT_EQ(drive_quota::highest_warning(
                  "ERROR: OneDrive account currently has zero space available. Please free up some space online or "
                  "purchase additional capacity.\n\n"
                  "****************************************\n"
                  "CRITICAL: Your Microsoft OneDrive storage limit has been exceeded. You can no longer upload new "
                  "content to Microsoft OneDrive.\n"
                  "****************************************\n"),
              Level::Exceeded);
    // An ordinary quota report speaks of storage and remaining space too, yet raises no level.
    EXPECT_EQ(drive_quota::highest_warning(display_quota_25), Level::None);
    // These are the words that can follow "State:" in the quota output; "normal" maps to None,
    // like a run without warnings.
    EXPECT_EQ(drive_quota::level_of_state("nearing"), Level::Nearing);
    EXPECT_EQ(drive_quota::level_of_state("critical"), Level::Critical);
    EXPECT_EQ(drive_quota::level_of_state("exceeded"), Level::Exceeded);
    EXPECT_EQ(drive_quota::level_of_state("normal"), Level::None);
    // The levels are ordered, so that "the level rose" is a comparison.
    EXPECT_LT(Level::None, Level::Nearing);
    // Together with the check above, this pins the order None, Nearing, Critical, Exceeded.
    // Reordering the enumerators would break any code that compares two levels.
    EXPECT_LT(Level::Nearing, Level::Critical);
    EXPECT_LT(Level::Critical, Level::Exceeded);
}

TEST(DriveQuota, QueriesOnlyClientsThatKnowTheOption)
{
    // An empty result means that the client must not be asked, as 2.4.23 would reject the option.
    EXPECT_FALSE(drive_quota::query_arguments(std::vector<int>{2, 4, 23}));
    const std::vector<std::string> query{"--display-quota", "--verbose"};
    EXPECT_EQ(drive_quota::query_arguments(std::vector<int>{2, 5, 4}), query);
    // With an unknown version the query is made anyway. If the client turns out to be an older
    // one, its refusal reads as a quota that is not known.
    EXPECT_EQ(drive_quota::query_arguments(std::nullopt), query);
}

struct SizeCase {
    // 64 bits are needed: a drive of 1000000000000 bytes is far beyond a 32-bit integer.
    std::int64_t bytes;
    const char* text;
};

class SizeText : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeText, IsDecimalWithOneDecimalAtMost) { EXPECT_EQ(drive_quota::size_text(GetParam().bytes), GetParam().text); }

// Units step by 1000, so 5368709120 bytes, which is 5 times 1024 cubed, gives "5.4 GB". The unit
// has to be chosen with rounding in mind: 999.96 GB would round to 1000.0 and becomes "1 TB",
// while 999.94 GB stays "999.9 GB". A decimal of zero is dropped, as in "1 kB". One byte takes the
// singular, and a negative size is shown as zero.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeText,
                         ::testing::Values(SizeCase{0, "0 bytes"}, SizeCase{1, "1 byte"}, SizeCase{999, "999 bytes"},
                                           SizeCase{1000, "1 kB"}, SizeCase{12345679000, "12.3 GB"},
                                           SizeCase{1000000000000, "1 TB"},
                                           // Rounded up into the next unit, not "1000 GB".
                                           SizeCase{999960000000, "1 TB"}, SizeCase{999940000000, "999.9 GB"},
                                           SizeCase{5368709120, "5.4 GB"}, SizeCase{-5, "0 bytes"}));

TEST(DriveQuota, NumbersFollowTheUsersLocale)
{
    // Copied into a string because setlocale returns a pointer to storage that a later call may
    // overwrite.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale leaves the locale as it was, so skipping here needs no restoring.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale on this machine";
    const std::string text = drive_quota::size_text(12345679000);
    // The locale belongs to the whole process. It goes back before the check, so tests that expect
    // "12.3 GB" with a point are not affected by this one.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "12,3 GB");
}

TEST(DriveQuota, AccountTypeInWords)
{
    EXPECT_EQ(drive_quota::account_type_text("personal"), "Personal");
    EXPECT_EQ(drive_quota::account_type_text("business"), "Business");
    EXPECT_EQ(drive_quota::account_type_text("documentLibrary"), "SharePoint library");
    // A type that is not in the list is shown as the client wrote it, not hidden or replaced.
    EXPECT_EQ(drive_quota::account_type_text("somethingNew"), "somethingNew");
}

}  // namespace

/*
 * Checks how a client run is judged once it has ended: exit code and printed text together become
 * a cause for a resync or none, and a separate rule says whether that cause may be acted on
 * without asking. The first part is a table whose rows go through both cause() and needed(), so
 * the two answers cannot drift apart. The second part hands causes straight to
 * may_resync_unasked(), with no output involved.
 */
#include "core/resync_request.h"

#include <gtest/gtest.h>

namespace {

using resync_request::Cause;

// The name becomes the end of the generated test's name, so it has to be unique in the table and
// hold just letters, digits and underscores, or GoogleTest rejects it.
struct CauseCase {
    const char* name;
    int exit_code;
    const char* output;
    Cause expected;
};

class ResyncCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(ResyncCause, IsRead)
{
    const CauseCase& c = GetParam();
    EXPECT_EQ(resync_request::cause(c.exit_code, c.output), c.expected);
    // Exit 78 with empty output is ExitCodeOnly and so needed, while exit 126 with stdbuf's own
    // failure is None and so not needed, although real requests end with 126 too.
    EXPECT_EQ(resync_request::needed(c.exit_code, c.output), c.expected != Cause::None);
}

INSTANTIATE_TEST_SUITE_P(
    BothSeries, ResyncCause,
    ::testing::Values(
        // The real 2.5.4 here, its first run with --syncdir given: exit 126.
        CauseCase{"ConfigurationChange25", 126,
                  "Application configuration file has been updated, checking if --resync needed\n"
                  "An application configuration change has been detected where a --resync is required\n",
                  Cause::ConfigurationChanged},
        // The release after 2.5.11 says the same with exit code 78.
        CauseCase{"ConfigurationChangeExit78", 78,
                  "An application configuration change has been detected where a --resync is required\n",
                  Cause::ConfigurationChanged},
        // 2.5.4's strings: the per-option lines.
        CauseCase{"SkipDirNewlyAdded", 126, "skip_dir newly added ... --resync needed\n", Cause::ConfigurationChanged},
        // 2.4.23's strings.
        CauseCase{"OlderSyncListChanged", 126, "sync_list file has been updated, --resync needed\n",
                  Cause::ConfigurationChanged},
        CauseCase{"CacheState", 126,
                  "An application cache state issue has been detected where a --resync is required\n",
                  Cause::CacheState},
        CauseCase{"DatabaseConsistency24", 255,
                  "ERROR: A database consistency issue has been caught. A --resync is needed to rebuild the "
                  "database.\n",
                  Cause::DatabaseConsistency},
        CauseCase{"Exit78WithoutWords", 78, "", Cause::ExitCodeOnly},
        // Not a request.
        CauseCase{"Exit126FromStdbuf", 126, "stdbuf: failed to run command 'onedrive': Permission denied\n",
                  Cause::None},
        CauseCase{"BigDeleteAdvice", 1, "ERROR: Optionally, perform a --resync to reset your local synchronisation state\n",
                  Cause::None},
        CauseCase{"FailedItemsAdvice", 1,
                  "To fix any download failures you may need to perform a --resync to ensure this system is "
                  "correctly synced with your Microsoft OneDrive Account\n",
                  Cause::None},
        CauseCase{"CleanExit", 0, "Sync with Microsoft OneDrive is complete\n", Cause::None}),
    [](const auto& info) { return info.param.name; });

TEST(ResyncRequest, OnlyNimbrelsOwnConfigurationChangeResyncsUnasked)
{
    EXPECT_TRUE(resync_request::may_resync_unasked(Cause::ConfigurationChanged, true));
    // The user edited the file by hand, or another program did.
    EXPECT_FALSE(resync_request::may_resync_unasked(Cause::ConfigurationChanged, false));
    // The flag is true here as well, so the refusal comes from the cause alone: a change made by
    // the program itself does not excuse a damaged cache or database.
    for (Cause cause : {Cause::CacheState, Cause::DatabaseConsistency, Cause::ExitCodeOnly})
        EXPECT_FALSE(resync_request::may_resync_unasked(cause, true));
}

}  // namespace

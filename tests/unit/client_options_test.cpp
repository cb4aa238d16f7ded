// The options the Preferences window offers: which series knows each one,
// what is in effect, what is refused, and how a change reaches the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/client_options.h"
#include "support/test_support.h"

namespace {

using client_options::find;
using client_options::refusal;

// A version is an optional list of numbers, compared here as major, minor and patch. std::nullopt
// stands for a version that could not be read.
const Client::Version k2_4_23 = std::vector<int>{2, 4, 23};
const Client::Version k2_5_4 = std::vector<int>{2, 5, 4};
// Stands beside 2.5.4 because the two differ within one series: the recycle bin options are
// expected here and not there, so a check of major and minor alone would not be enough.
const Client::Version k2_5_6 = std::vector<int>{2, 5, 6};

// Collects the keys into a set so that the tests compare which options are offered without
// depending on the order in which for_version lists them.
std::set<std::string> keys(const Client::Version& version)
{
    std::set<std::string> result;
    for (const auto* option : client_options::for_version(version))
        result.insert(option->key);
    return result;
}

// Compares whole sets, so an option offered to a version that lacks it fails just as a missing one
// does.
TEST(ClientOptions, EachSeriesGetsTheOptionsItKnows)
{
    const std::set<std::string> common = {"monitor_interval", "monitor_fullscan_frequency", "rate_limit",
                                          "skip_file", "skip_dotfiles", "skip_symlinks", "skip_size",
                                          "upload_only", "download_only", "no_remote_delete", "local_first",
                                          "classify_as_big_delete", "disable_notifications"};
    // Takes its set by value and adds the common keys to that copy, leaving common unchanged for
    // the next call. The 13 common keys become 14 for 2.5.4 and 16 for 2.5.6.
    auto with = [&](std::set<std::string> extra) {
        extra.insert(common.begin(), common.end());
        return extra;
    };
    EXPECT_EQ(keys(k2_4_23), common);
    EXPECT_EQ(keys(k2_5_4), with({"notify_file_actions"}));
    EXPECT_EQ(keys(k2_5_6), with({"notify_file_actions", "use_recycle_bin", "recycle_bin_path"}));
    // A version that could not be read gets what every series reads: a key
    // the client does not know makes it refuse the whole file.
    EXPECT_EQ(keys(std::nullopt), common);
}

TEST(ClientOptions, ResyncAndDefaultsFollowTheSeries)
{
    // Whether changing the option calls for a resync, given separately for each series because the
    // answer differs: skip_dotfiles needs one in 2.5 and not in 2.4.
    struct Case {
        const char* key;
        bool resync_2_4;
        bool resync_2_5;
    };
    const Case cases[] = {
        {"skip_file", true, true},         {"skip_dotfiles", false, true}, {"skip_symlinks", false, true},
        {"monitor_interval", false, false}, {"upload_only", false, false},  {"skip_size", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client_options::needs_resync(*find(c.key), k2_4_23), c.resync_2_4) << c.key;
        EXPECT_EQ(client_options::needs_resync(*find(c.key), k2_5_4), c.resync_2_5) << c.key;
        // With an unknown version the cautious answer is expected: a resync is needed if either
        // series needs it. For skip_dotfiles that is false || true, so true; for skip_size both
        // are false and none is asked for.
        EXPECT_EQ(client_options::needs_resync(*find(c.key), std::nullopt), c.resync_2_4 || c.resync_2_5) << c.key;
    }
    // The default itself depends on the series, as 2.5 also skips *.swp and *.partial. A value
    // equal to one series' default can thus be a real change in the other.
    EXPECT_EQ(client_options::default_value(*find("skip_file"), k2_4_23), "~*|.~*|*.tmp");
    EXPECT_EQ(client_options::default_value(*find("skip_file"), k2_5_4), "~*|.~*|*.tmp|*.swp|*.partial");
}

TEST(ClientOptions, CurrentValueComesFromTheFileElseTheDefault)
{
    // Repeated keys are treated in two ways. Of the two monitor_interval lines the later 900 wins,
    // while the two skip_file lines are joined with "|". The 999 is in a comment and must not be
    // read.
    const std::string text = "# monitor_interval = \"999\"\n"
                             "monitor_interval = \"600\"\n"
                             "monitor_interval = \"900\"\n"
                             "skip_dotfiles = \"True\"\n"
                             "skip_file = \"*.bak\"\n"
                             "skip_file = \"*.old|~*\"\n";
    struct Case {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"monitor_interval", "900"},   // the last line is the one the client takes
        {"skip_dotfiles", "true"},     // any case
        {"skip_file", "*.bak|*.old|~*"},  // every line merged
        {"rate_limit", "0"},           // not in the file: the default
        {"local_first", "false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client_options::current_value(*find(c.key), text, k2_5_4), c.expected) << c.key;
}

TEST(ClientOptions, ValuesAreCheckedBeforeWriting)
{
    // The value is text as typed into the window, before any conversion, so malformed numbers and
    // stray characters can be tested as they are.
    struct Case {
        const char* key;
        const char* value;
        bool accepted;
    };
    // Rows come in pairs around a limit where there is one, such as 299 and 300. Zero has to be
    // judged per option: it is accepted for rate_limit, which otherwise refuses 1000, but refused
    // for classify_as_big_delete. The value of twenty nines does not fit a 64-bit integer and must
    // be refused, not wrapped or clipped. An empty text is fine for skip_file but not for a number
    // or a path.
    const Case cases[] = {
        {"monitor_interval", "300", true},
        {"monitor_interval", "299", false},   // the client enforces 300 at least
        {"monitor_interval", "5m", false},
        {"monitor_interval", "", false},
        {"monitor_interval", "-400", false},
        {"monitor_interval", "99999999999999999999", false},
        {"monitor_fullscan_frequency", "0", true},
        {"rate_limit", "0", true},
        {"rate_limit", "1000", false},        // too slow for any transfer
        {"rate_limit", "131072", true},
        {"classify_as_big_delete", "0", false},
        {"skip_size", "50", true},
        {"skip_dotfiles", "true", true},
        {"skip_dotfiles", "yes", false},
        {"skip_file", "", true},
        {"skip_file", "*.tmp|~*|/Documents/keep file.txt", true},
        {"skip_file", "[abc].txt", true},
        {"skip_file", "*.tmp||~*", false},    // an empty pattern
        {"skip_file", "*.tmp|", false},
        {"skip_file", "report[.txt", false},  // the client's expression would not compile
        {"skip_file", "a\"b", false},         // would end the quoted value
        {"skip_file", "a\nb", false},
        {"skip_file", "\xff.txt", false},      // the client fails on anything but UTF-8
        {"recycle_bin_path", "~/.local/share/Trash/", true},
        {"recycle_bin_path", "/srv/trash", true},
        {"recycle_bin_path", "Trash", false},
        {"recycle_bin_path", "", false},
    };
    for (const auto& c : cases) {
        // An empty optional means the value is accepted; otherwise it holds the reason.
        const auto why = refusal(*find(c.key), c.value);
        EXPECT_EQ(!why, c.accepted) << c.key << " = " << c.value << ": " << why.value_or("");
        if (why) {
            // A refusal without words would leave the user with nothing to act on, so an empty
            // reason counts as a failure.
            EXPECT_FALSE(why->empty());
        }
    }
}

// Gives each test its own temporary directory. The config file is not created here, so a test
// decides whether it exists, and as what.
class ClientOptionsWrite : public ::testing::Test {
protected:
    // Must stay declared before config, whose initialiser uses it; members are initialised in the
    // order of declaration.
    test_support::TempDir dir;
    std::string config = dir / "config";
    // Holds what a careless rewrite would damage: CR LF endings, a comment, a commented-out
    // setting with the same key as a real one, an option not offered here, and a key given on two
    // lines.
    const std::string original = "# my settings\r\nsync_dir = \"~/OneDrive\"\r\n; old: monitor_interval = \"60\"\r\n"
                                 "monitor_interval = \"600\"\r\nskip_file = \"*.a\"\r\nskip_file = \"*.b\"\r\n";
};

TEST_F(ClientOptionsWrite, OnlyTheOptionsLinesChangeAndTheModeStays)
{
    test_support::write_file(config, original);
    ::chmod(config.c_str(), 0640);
    // One change of each sort: a line to replace, two lines to fold into one, and a key the file
    // does not have yet. Among them skip_file is what asks for the resync in 2.5.4.
    const auto result = client_options::write(
        config, k2_5_4, {{"monitor_interval", "900"}, {"skip_file", "*.c"}, {"local_first", "true"}});
    ASSERT_TRUE(result.error.empty()) << result.error;
    EXPECT_TRUE(result.written);
    EXPECT_TRUE(result.resync);
    // The old monitor_interval in the comment keeps its 60, both skip_file lines give way to a
    // single one, and local_first is added at the end with the CR LF the file already uses.
    EXPECT_EQ(test_support::read_file(config),
              "# my settings\r\nsync_dir = \"~/OneDrive\"\r\n; old: monitor_interval = \"60\"\r\n"
              "monitor_interval = \"900\"\r\nskip_file = \"*.c\"\r\nlocal_first = \"true\"\r\n");
    struct stat status {};
    ASSERT_EQ(::stat(config.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions, which must still be the 0640
    // set before the write.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(ClientOptionsWrite, ALinkStaysALinkAndANewFileIsPrivate)
{
    const std::string real = dir / "dotfiles-config";
    test_support::write_file(real, "skip_symlinks = \"false\"\n");
    // The target is relative, so it has to be resolved from the directory of the link and not from
    // the working directory of the test.
    ASSERT_EQ(::symlink("dotfiles-config", config.c_str()), 0);
    ASSERT_TRUE(client_options::write(config, k2_4_23, {{"skip_symlinks", "true"}}).written);
    struct stat status {};
    // lstat looks at the link itself. With stat the check would see the file behind it and could
    // not tell whether the link had been replaced.
    ASSERT_EQ(::lstat(config.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(test_support::read_file(real), "skip_symlinks = \"true\"\n");
    // skip_symlinks needs no resync in 2.4.
    EXPECT_FALSE(client_options::write(config, k2_4_23, {{"skip_symlinks", "false"}}).resync);

    // No file exists at this path, so the write has to create one. With no earlier lines to
    // follow, it ends its line in a plain LF.
    const std::string fresh = dir / "fresh";
    ASSERT_TRUE(client_options::write(fresh, k2_5_4, {{"rate_limit", "262144"}}).written);
    EXPECT_EQ(test_support::read_file(fresh), "rate_limit = \"262144\"\n");
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(ClientOptionsWrite, ARefusedSetLeavesTheFileByteIdentical)
{
    test_support::write_file(config, original);
    // Each set must be refused as a whole. In the first, monitor_interval is acceptable by itself,
    // but the empty pattern in skip_file keeps it from being written as well.
    const std::map<std::string, std::string> refused[] = {
        {{"monitor_interval", "900"}, {"skip_file", "*.c||"}},        // one bad value refuses all
        {{"monitor_interval", "10"}},
        {{"upload_only", "true"}, {"download_only", "true"}},
        {{"use_recycle_bin", "true"}},                                 // 2.5.4 does not know it
        {{"sync_dir", "/tmp"}},                                        // not an option offered here
    };
    for (const auto& changes : refused) {
        const auto result = client_options::write(config, k2_5_4, changes);
        EXPECT_FALSE(result.written);
        EXPECT_FALSE(result.resync);
        EXPECT_FALSE(result.error.empty()) << changes.begin()->first;
        // Compares the full contents, so a partly applied set or a changed line ending would show.
        EXPECT_EQ(test_support::read_file(config), original) << changes.begin()->first;
    }
    // Download only switched on while the file has upload only: refused too.
    test_support::write_file(config, "upload_only = \"true\"\n");
    // The conflict is judged on the file and the changes taken together, not on the changes alone.
    // Turning upload_only off in the same set resolves it, as the next check shows.
    EXPECT_FALSE(client_options::write(config, k2_5_4, {{"download_only", "true"}}).written);
    EXPECT_TRUE(client_options::write(config, k2_5_4, {{"download_only", "true"}, {"upload_only", "false"}}).written);
}

TEST_F(ClientOptionsWrite, NothingChangedWritesNothing)
{
    test_support::write_file(config, original);
    struct stat before {};
    ASSERT_EQ(::stat(config.c_str(), &before), 0);
    // The 600 is already in the file, and 0 is the default of rate_limit, which the file does not
    // mention. Neither is a change, so no rate_limit line may be added.
    const auto result = client_options::write(config, k2_5_4, {{"monitor_interval", "600"}, {"rate_limit", "0"}});
    EXPECT_TRUE(result.error.empty());
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.resync);
    struct stat after {};
    ASSERT_EQ(::stat(config.c_str(), &after), 0);
    // A file put in place of the old one would normally have another inode number, so equal
    // numbers show that it was not replaced.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ClientOptionsWrite, AFileThatCannotBeWrittenIsAFailureShown)
{
    test_support::write_file(config, original);
    const std::string dangling = dir / "dangling";
    // The link points into a directory that does not exist, so there is no file to read and no
    // place to create one.
    ASSERT_EQ(::symlink("nowhere/config", dangling.c_str()), 0);
    const auto result = client_options::write(dangling, k2_5_4, {{"monitor_interval", "900"}});
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.error.empty());
    // Root is not held back by permission bits, so the directory made read-only here would not
    // stop the write and the checks would fail.
    if (::geteuid() != 0) {
        ::chmod(dir.path().c_str(), 0500);
        // With mode 0500 no entry can be added to or renamed in the directory, although the config
        // file itself stays writable. The write is expected to fail all the same. The mode is put
        // back before the checks, so the file can be read and the directory emptied later.
        const auto locked = client_options::write(config, k2_5_4, {{"monitor_interval", "900"}});
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_FALSE(locked.written);
        EXPECT_FALSE(locked.error.empty());
        // A failed write must leave the earlier settings whole, not a truncated or half-written
        // file.
        EXPECT_EQ(test_support::read_file(config), original);
    }
}

}  // namespace

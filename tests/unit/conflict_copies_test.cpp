/*
 * Checks how conflict copies are recognised by name, found in a folder and settled, using real
 * files in temporary folders. The name tests call the parsing and naming functions alone. The
 * folder tests build one small tree, scan it and compare the result with a shared table, running
 * the main loop where a scan reports back later. The settling tests take an entry from a finished
 * scan, resolve it, then look at the files left, the list and the trash. They rely on the private
 * home being in place before GLib first looks up its data folder.
 */
#include "core/conflict_copies.h"

#include "support/test_support.h"

#include <glib.h>
#include <glibmm/spawn.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using test_support::file_exists;
using test_support::make_directories;
using test_support::read_file;
using test_support::write_file;
using Naming = ConflictCopy::Naming;
using Resolution = ConflictCopies::Resolution;

namespace {

// The whole process gets a temporary HOME and XDG_DATA_HOME before GLib
// reads them (it reads them once): everything these tests move to the trash
// lands in that home's trash, never the real one.
struct PrivateHome {
    std::string home;
    std::string data_home;
    PrivateHome()
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/nimbrel-conflicts-XXXXXX";
        home = ::mkdtemp(pattern);
        data_home = home + "/share";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        // Times in the copies' new names, in a zone every machine has.
        ::setenv("TZ", "UTC", 1);
    }
    ~PrivateHome()
    {
        // The error_code overload keeps remove_all from throwing on a file it cannot delete; an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
};
// At namespace scope the constructor runs before main starts any test, and the folder, with the
// trash in it, is removed only when the process ends.
const PrivateHome private_home;

// 2027-01-02 14:05:00 UTC.
constexpr long long copy_time = 1798898700;

// The time is set after the content, because writing would move the modification time to now.
// ASSERT_EQ returns from this helper only: the caller carries on with the failure recorded.
void write_with_time(const std::string& path, const std::string& content, long long when)
{
    write_file(path, content);
    struct utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// What `gio trash --list` (GIO's own trash view, through gvfs on a private
// session bus started with this process's HOME and XDG_DATA_HOME) lists: the
// original path of each trashed entry.
std::vector<std::string> trash_list()
{
    std::string out, err;
    int status = 0;
    Glib::spawn_sync("", std::vector<std::string>{"dbus-run-session", "--", "gio", "trash", "--list"},
                     Glib::SPAWN_SEARCH_PATH, {}, &out, &err, &status);
    // spawn_sync gives a wait status, not an exit code, so WEXITSTATUS has a meaning only once
    // WIFEXITED holds. A failure is recorded with the tool's error text, and whatever it printed
    // is still parsed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    std::vector<std::string> originals;
    std::string::size_type start = 0;
    while (start < out.size()) {
        auto end = out.find('\n', start);
        // A last line without a newline runs to the end of the text; start then becomes size + 1
        // and the loop stops.
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        // The original path is what follows the first tab; a line without a tab adds nothing.
        if (const auto tab = line.find('\t'); tab != std::string::npos)
            originals.push_back(line.substr(tab + 1));
        start = end + 1;
    }
    return originals;
}

// Compares full paths, because the tests of this process share one trash and file names such as
// report.odt recur in it. Each call starts the listing tool again, so the answer reflects the
// trash at that moment.
bool in_trash(const std::string& original)
{
    for (const auto& path : trash_list())
        if (path == original)
            return true;
    return false;
}

// ---- the names

struct NameCase {
    const char* name;
    const char* file;
    const char* host;
    // Empty when the name must not be taken for a copy; originals is then not compared.
    std::optional<Naming> naming;
    // The possible original names, in the order the parser must give them.
    std::vector<std::string> originals;
};

class ConflictName : public ::testing::TestWithParam<NameCase> {};

// The ASSERT makes sure both sides agree on being a copy, so after the early return both optionals
// hold a value and can be dereferenced. The vectors are compared with their order, since the first
// candidate is the preferred one.
TEST_P(ConflictName, IsRecognised)
{
    const NameCase& c = GetParam();
    const auto parsed = ConflictCopy::parse(c.file, c.host);
    ASSERT_EQ(parsed.has_value(), c.naming.has_value());
    if (!parsed)
        return;
    EXPECT_EQ(parsed->naming, *c.naming);
    EXPECT_EQ(parsed->originals, c.originals);
}

// A host may contain dashes, so a safeBackup name can be split in several places.
// "my-report-laptop" gives "my-report.odt" for host "laptop" and "my.odt" for host
// "report-laptop". If the known host matches, its split comes first: "file5.data" leads for
// "onedrive-client-dev" but comes last when the known host is "laptop". The number needs at least
// four digits, so 0001 and 12345 pass and 12 does not. The older naming has no mark, so only the
// known host counts, with no number or one from 2 up without a leading zero.
INSTANTIATE_TEST_SUITE_P(
    BothNamings, ConflictName,
    ::testing::Values(
        // The 2.5 documentation's own examples (client-architecture.md), host "onedrive-client-dev".
        NameCase{"SafeBackupDocumented", "file5-onedrive-client-dev-safeBackup-0001.data", "onedrive-client-dev",
                 Naming::SafeBackup, {"file5.data", "file5-onedrive-client.data", "file5-onedrive.data"}},
        // Made on another machine: each split, the shortest host first.
        NameCase{"SafeBackupOtherHost", "file5-onedrive-client-dev-safeBackup-0002.data", "laptop", Naming::SafeBackup,
                 {"file5-onedrive-client.data", "file5-onedrive.data", "file5.data"}},
        NameCase{"SafeBackupDashInName", "my-report-laptop-safeBackup-0001.odt", "laptop", Naming::SafeBackup,
                 {"my-report.odt", "my.odt"}},
        NameCase{"SafeBackupLongNumber", "a-laptop-safeBackup-12345.txt", "laptop", Naming::SafeBackup, {"a.txt"}},
        NameCase{"SafeBackupTwoExtensions", "archive.tar-laptop-safeBackup-0001.gz", "laptop", Naming::SafeBackup,
                 {"archive.tar.gz"}},
        NameCase{"SafeBackupNoExtension", "Makefile-laptop-safeBackup-0001", "laptop", Naming::SafeBackup, {"Makefile"}},
        NameCase{"SafeBackupDotFile", ".bashrc-laptop-safeBackup-0001", "laptop", Naming::SafeBackup, {".bashrc"}},
        NameCase{"SafeBackupDottedHost", "Makefile-laptop.local-safeBackup-0001", "laptop.local", Naming::SafeBackup,
                 {"Makefile"}},
        // The older naming (documentation's examples): no number, then from 2.
        NameCase{"OlderFirst", "file5-onedrive-client-dev.data", "onedrive-client-dev", Naming::HostName, {"file5.data"}},
        NameCase{"OlderSecond", "file5-onedrive-client-dev-2.data", "onedrive-client-dev", Naming::HostName,
                 {"file5.data"}},
        NameCase{"OlderThird", "file5-onedrive-client-dev-3.data", "onedrive-client-dev", Naming::HostName,
                 {"file5.data"}},
        NameCase{"OlderNoExtension", "notes-laptop", "laptop", Naming::HostName, {"notes"}},
        // Names that are not copies.
        NameCase{"OrdinaryDash", "report-final.odt", "laptop", std::nullopt, {}},
        NameCase{"OlderOtherHost", "file5-onedrive-client-dev.data", "laptop", std::nullopt, {}},
        NameCase{"OlderNumberOne", "file5-laptop-1.data", "laptop", std::nullopt, {}},
        NameCase{"OlderNumberWithZero", "file5-laptop-02.data", "laptop", std::nullopt, {}},
        NameCase{"HostOnly", "-laptop.txt", "laptop", std::nullopt, {}},
        NameCase{"MarkOnly", "safeBackup-0001.txt", "laptop", std::nullopt, {}},
        NameCase{"NoStemBeforeHost", "-safeBackup-0001.txt", "laptop", std::nullopt, {}},
        NameCase{"ShortNumber", "notes-laptop-safeBackup-12.txt", "laptop", std::nullopt, {}},
        NameCase{"TextAfterNumber", "a-laptop-safeBackup-0001x.txt", "laptop", std::nullopt, {}},
        NameCase{"NoHostKnown", "notes-.txt", "", std::nullopt, {}}),
    [](const auto& info) { return info.param.name; });

TEST(ConflictCopy, KeepBothNameIsReadable)
{
    // The stamp stops at the minute, so two copies from the same minute would get the same name;
    // the last argument of keep_both_name tells them apart. 1 adds nothing and 2 adds " 2" inside
    // the brackets. The expected hour holds because PrivateHome sets TZ to UTC.
    const std::string stamp = ConflictCopy::stamp(copy_time);
    EXPECT_EQ(stamp, "2027-01-02 14.05");
    EXPECT_EQ(ConflictCopy::keep_both_name("report.odt", stamp, 1), "report (conflict 2027-01-02 14.05).odt");
    EXPECT_EQ(ConflictCopy::keep_both_name("report.odt", stamp, 2), "report (conflict 2027-01-02 14.05 2).odt");
    EXPECT_EQ(ConflictCopy::keep_both_name("Makefile", stamp, 1), "Makefile (conflict 2027-01-02 14.05)");
    EXPECT_EQ(ConflictCopy::keep_both_name(".bashrc", stamp, 1), ".bashrc (conflict 2027-01-02 14.05)");
}

// ---- the folder

// A sync folder with copies of both namings, and things that only look like them.
struct Fixture {
    // Declared before root, which is built from it: members are initialised in this order.
    test_support::TempDir dir;
    std::string root = dir / "OneDrive";
    Fixture()
    {
        make_directories(root + "/Docs/Deep");
        write_file(root + "/Docs/report.odt", "original");
        // The only copy with a fixed time, because tests check that time in the list and in the
        // "Keep Both" name.
        write_with_time(root + "/Docs/report-laptop-safeBackup-0001.odt", "copy one", copy_time);
        write_file(root + "/Docs/Deep/plan.txt", "plan");
        // The older naming counts only beside its original, so plan.txt has to exist for this file
        // and the next to be listed.
        write_file(root + "/Docs/Deep/plan-laptop.txt", "older copy");
        write_file(root + "/Docs/Deep/plan-laptop-2.txt", "older copy 2");
        // Made on another machine whose host has a dash; its original is gone.
        write_file(root + "/gone-desk-top-safeBackup-0003.md", "orphan");
        // The older naming without its original: an ordinary file.
        write_file(root + "/notes-laptop.txt", "not a copy");
        // A folder named like a copy, and copies behind a link, are not listed.
        make_directories(root + "/x-laptop-safeBackup-0001");
        make_directories(dir / "elsewhere");
        // Both the original and its copy are real files here, so only the link keeps them out of
        // the list.
        write_file(dir / "elsewhere/a.txt", "a");
        write_file(dir / "elsewhere/a-laptop-safeBackup-0001.txt", "outside");
        ::symlink((dir / "elsewhere").c_str(), (root + "/Linked").c_str());
    }
};

// Cuts the root and the slash after it from both paths, so the result does not depend on the
// temporary folder. The root must be passed without a trailing slash, or one character too many is
// cut.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<ConflictCopies::Copy>& copies,
                                                       const std::string& root)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& copy : copies)
        out.emplace_back(copy.path.substr(root.size() + 1), copy.original_path.substr(root.size() + 1));
    return out;
}

// In byte order of the path: "plan-laptop-2.txt" comes before "plan-laptop.txt" because '-' sorts
// before '.'. The last entry has no original on disk, so it shows the first candidate,
// "gone-desk.md", from the shortest host, "top".
const std::vector<std::pair<std::string, std::string>> fixture_copies{
    {"Docs/Deep/plan-laptop-2.txt", "Docs/Deep/plan.txt"},
    {"Docs/Deep/plan-laptop.txt", "Docs/Deep/plan.txt"},
    {"Docs/report-laptop-safeBackup-0001.odt", "Docs/report.odt"},
    {"gone-desk-top-safeBackup-0003.md", "gone-desk.md"},
};

TEST(ConflictCopies, FindsBothNamingsWithTheirOriginals)
{
    Fixture f;
    EXPECT_EQ(pairs(ConflictCopies::find(f.root, "laptop", nullptr), f.root), fixture_copies);
}

TEST(ConflictCopies, ScansOnAWorkerAndAnnouncesOnce)
{
    Fixture f;
    // The trailing slash must not reach the listed paths: pairs() below cuts by the length of
    // f.root without it.
    ConflictCopies copies(f.root + "/", "laptop");
    int changes = 0;
    copies.signal_changed.connect([&changes] { ++changes; });
    copies.scan();
    // A second scan replaces the first: one announcement.
    copies.scan();
    EXPECT_TRUE(copies.scanning());
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return !copies.scanning(); }));
    // The condition is never true, so the loop runs for the whole wait and a late second
    // announcement would be counted.
    test_support::run_main_loop_until([] { return false; }, 100);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pairs(copies.copies(), f.root), fixture_copies);
    // Index 2 is the report copy, the one written with copy_time.
    EXPECT_EQ(copies.copies()[2].modified_unix, copy_time);
}

TEST(ConflictCopies, AScanOutlivedByItsOwnerIsHarmless)
{
    Fixture f;
    {
        // The inner scope destroys the object while its scan may still be running. The loop
        // afterwards gives a late result the chance to arrive without an owner; passing means that
        // nothing crashes.
        ConflictCopies copies(f.root, "laptop");
        copies.scan();
    }
    test_support::run_main_loop_until([] { return false; }, 200);
}

// The sync folder changed while a scan of the old one was under way: the
// old folder's copies never show, and the new folder's do after its scan.
TEST(ConflictCopies, AnotherFolderDropsTheOldScanAndList)
{
    Fixture old_folder;
    test_support::TempDir other;
    write_file(other / "a.txt", "a");
    write_file(other / "a-laptop-safeBackup-0001.txt", "copy");
    ConflictCopies copies(old_folder.root, "laptop");
    copies.scan();
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return !copies.scanning(); }));
    // The list has to be filled first, or finding it empty after the change of folder would prove
    // nothing.
    ASSERT_EQ(copies.copies().size(), fixture_copies.size());

    int changes = 0;
    copies.signal_changed.connect([&changes] { ++changes; });
    copies.scan();
    // Takes effect at once, before the main loop runs again: the scan counts as stopped, the list
    // is empty and one change is announced.
    copies.set_root(other.path() + "/");
    EXPECT_FALSE(copies.scanning());
    EXPECT_TRUE(copies.copies().empty());
    EXPECT_EQ(changes, 1);
    test_support::run_main_loop_until([] { return false; }, 200);
    EXPECT_TRUE(copies.copies().empty()) << "the old folder's scan is dropped";
    copies.scan();
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return !copies.scanning(); }));
    EXPECT_EQ(pairs(copies.copies(), other.path()),
              (std::vector<std::pair<std::string, std::string>>{{"a-laptop-safeBackup-0001.txt", "a.txt"}}));

    // No folder: nothing is listed, and nothing is walked.
    copies.set_root("");
    copies.scan();
    EXPECT_FALSE(copies.scanning());
    EXPECT_TRUE(copies.copies().empty());
}

// ---- settling, with the home's trash

ConflictCopies::Copy copy_of(ConflictCopies& copies, const std::string& path)
{
    // Returned by value, because resolve() takes settled entries out of the list and a reference
    // into it could be left dangling.
    for (const auto& copy : copies.copies())
        if (copy.path == path)
            return copy;
    ADD_FAILURE() << "no copy " << path;
    return {};
}

// GoogleTest builds a new object for each test, so every test settles copies in a fresh folder
// with a finished scan. A failed ASSERT in SetUp keeps the test body from running, so nothing is
// moved if the data folder is the wrong one.
class Settle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Never the real trash: GLib's data folder is this process's own.
        ASSERT_EQ(std::string(g_get_user_data_dir()), private_home.data_home);
        copies.scan();
        ASSERT_TRUE(test_support::run_main_loop_until([&] { return !copies.scanning(); }));
    }
    // Has to come before the members below, which are initialised from its root.
    Fixture f;
    ConflictCopies copies{f.root, "laptop"};
    std::string report = f.root + "/Docs/report.odt";
    std::string report_copy = f.root + "/Docs/report-laptop-safeBackup-0001.odt";
};

TEST_F(Settle, KeepThisCopyPutsTheOriginalInTheTrash)
{
    const auto outcome = copies.resolve(copy_of(copies, report_copy), Resolution::KeepThisCopy);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.kept_path, report);
    EXPECT_EQ(read_file(report), "copy one");
    EXPECT_FALSE(file_exists(report_copy));
    EXPECT_TRUE(in_trash(report));
    // The settled entry leaves the list without another scan.
    EXPECT_EQ(copies.copies().size(), fixture_copies.size() - 1);
}

TEST_F(Settle, KeepTheOtherPutsTheCopyInTheTrash)
{
    const auto outcome = copies.resolve(copy_of(copies, report_copy), Resolution::KeepTheOther);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(read_file(report), "original");
    EXPECT_FALSE(file_exists(report_copy));
    EXPECT_TRUE(in_trash(report_copy));
    EXPECT_FALSE(in_trash(report));
}

// The name with number 1 exists, so the search has to go on to number 2. Reading all three files
// back shows that neither the earlier copy nor the original was written over.
TEST_F(Settle, KeepBothRenamesWithoutWritingOverAName)
{
    // The readable name is taken already (an earlier "Keep Both" of another copy).
    const std::string taken = f.root + "/Docs/report (conflict 2027-01-02 14.05).odt";
    write_file(taken, "earlier");
    const auto outcome = copies.resolve(copy_of(copies, report_copy), Resolution::KeepBoth);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.kept_path, f.root + "/Docs/report (conflict 2027-01-02 14.05 2).odt");
    EXPECT_EQ(read_file(outcome.kept_path), "copy one");
    EXPECT_EQ(read_file(taken), "earlier");
    EXPECT_EQ(read_file(report), "original");
    EXPECT_FALSE(file_exists(report_copy));
}

// Two copies share one original. Settling the first replaces plan.txt, and the second must stay
// listed and still be resolvable, which leaves 4 - 2 = 2 entries.
TEST_F(Settle, OlderNamingSettlesTheSameWay)
{
    const std::string plan = f.root + "/Docs/Deep/plan.txt";
    const auto outcome =
        copies.resolve(copy_of(copies, f.root + "/Docs/Deep/plan-laptop-2.txt"), Resolution::KeepThisCopy);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(read_file(plan), "older copy 2");
    EXPECT_TRUE(in_trash(plan));
    // The other older copy now stands beside the new original.
    EXPECT_TRUE(copies.resolve(copy_of(copies, f.root + "/Docs/Deep/plan-laptop.txt"), Resolution::KeepBoth).ok);
    EXPECT_TRUE(copies.copies().size() == fixture_copies.size() - 2);
}

// There is nothing to put in the trash, so the copy simply takes the listed original name.
TEST_F(Settle, KeepThisCopyWithTheOriginalGoneJustRenames)
{
    const std::string orphan = f.root + "/gone-desk-top-safeBackup-0003.md";
    const auto outcome = copies.resolve(copy_of(copies, orphan), Resolution::KeepThisCopy);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(read_file(f.root + "/gone-desk.md"), "orphan");
}

TEST_F(Settle, ACopyThatWentAwayChangesNothing)
{
    // Taken while the file still exists, so that resolve() gets an entry that has gone stale.
    const auto copy = copy_of(copies, report_copy);
    ASSERT_EQ(::unlink(report_copy.c_str()), 0);
    // KeepThisCopy matters most here: the missing copy has to be noticed before the original goes
    // to the trash, or neither file would be left in the folder.
    for (Resolution how : {Resolution::KeepThisCopy, Resolution::KeepTheOther, Resolution::KeepBoth}) {
        const auto outcome = copies.resolve(copy, how);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.error.empty());
    }
    EXPECT_EQ(read_file(report), "original");
    EXPECT_FALSE(in_trash(report));
}

TEST_F(Settle, AnOriginalThatCannotGoToTheTrashStaysAndSoDoesTheCopy)
{
    // A folder that cannot be written to: nothing in it can move.
    const std::string docs = f.root + "/Docs";
    ASSERT_EQ(::chmod(docs.c_str(), 0555), 0);
    // Root can write despite the mode, so the move would succeed. The mode is put back before
    // skipping so that the folder can be cleaned up.
    if (::access(docs.c_str(), W_OK) == 0) {
        ::chmod(docs.c_str(), 0755);
        GTEST_SKIP() << "permissions do not hold for this user (root)";
    }
    // The original cannot be moved away, so the copy must not be renamed over it. The mode is
    // restored before the checks, whatever the outcome.
    const auto outcome = copies.resolve(copy_of(copies, report_copy), Resolution::KeepThisCopy);
    ::chmod(docs.c_str(), 0755);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(read_file(report), "original");
    EXPECT_EQ(read_file(report_copy), "copy one");
}

}  // namespace

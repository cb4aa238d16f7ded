/*
 * Checks how one value is added to or removed from a list option such as skip_dir, first on text
 * in memory and then on real files. The text tests give edit_list_option a whole configuration and
 * compare its outcome and the whole resulting text, so a disturbed neighbouring line fails too.
 * Smaller tests cover read_values, which splits the part after the equals sign, and the pair
 * skip_dir_pattern and skip_dir_folder, which turn a folder name into a pattern and back. The file
 * tests call edit_list_option_in_file on a path in a temporary directory and look at content,
 * mode, links and leftovers.
 */
#include "core/client_config.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

using namespace client_config;

namespace {

// One row of the table below: with `add` true the value is put into `before`, with false it is
// taken out. `what` only labels a failure.
struct EditCase {
    const char* what;
    std::string before;
    const char* value;
    bool add;
    EditOutcome outcome;
    std::string after;  // only compared when Changed
};

class SkipDirEdit : public ::testing::TestWithParam<EditCase> {};

// An outcome other than Changed must hand back the input text as it was, so rows for Unchanged and
// Unsupported leave `after` empty and are compared with `before` instead.
TEST_P(SkipDirEdit, EditsTheText)
{
    const auto& c = GetParam();
    TextEdit edit = edit_list_option(c.before, "skip_dir", c.value, c.add);
    ASSERT_EQ(edit.outcome, c.outcome) << c.what;
    EXPECT_EQ(edit.text, c.outcome == EditOutcome::Changed ? c.after : c.before) << c.what;
}

// The rows show that add and remove treat repeated lines differently. An add searches every
// skip_dir line for the value but writes to the first: A and B on two lines plus C gives "A|C" and
// "B". A remove goes through all the lines and deletes one that loses its last value. Only a
// touched line is put into the normal form. A comma separates values only between quoted strings,
// so "a,b|c" holds the two values a,b and c.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipDirEdit,
    ::testing::Values(
        EditCase{"no skip_dir line: one is appended", "sync_dir = \"~/OneDrive\"\n", "Photos", true,
                 EditOutcome::Changed, "sync_dir = \"~/OneDrive\"\nskip_dir = \"Photos\"\n"},
        EditCase{"empty file", "", "Photos", true, EditOutcome::Changed, "skip_dir = \"Photos\"\n"},
        EditCase{"joins the client's list form in place", "a = \"1\"\nskip_dir = \"Private\"\nb = \"2\"\n",
                 "Photos", true, EditOutcome::Changed, "a = \"1\"\nskip_dir = \"Private|Photos\"\nb = \"2\"\n"},
        EditCase{"already there", "skip_dir = \"Private|Photos\"\n", "Photos", true, EditOutcome::Unchanged, ""},
        EditCase{"already there on a later line", "skip_dir = \"A\"\nskip_dir = \"Photos\"\n", "Photos", true,
                 EditOutcome::Unchanged, ""},
        EditCase{"case matters", "skip_dir = \"photos\"\n", "Photos", true, EditOutcome::Changed,
                 "skip_dir = \"photos|Photos\"\n"},
        EditCase{"a comma-separated line is read and rewritten in the client's form",
                 "skip_dir = \"Private\", \"Archive\"\n", "Photos", true, EditOutcome::Changed,
                 "skip_dir = \"Private|Archive|Photos\"\n"},
        EditCase{"adds to the first of several lines", "skip_dir = \"A\"\nx = \"1\"\nskip_dir = \"B\"\n", "C", true,
                 EditOutcome::Changed, "skip_dir = \"A|C\"\nx = \"1\"\nskip_dir = \"B\"\n"},
        EditCase{"an indented line is found and written from the first column", "  \tskip_dir = \"A\"\n", "B",
                 true, EditOutcome::Changed, "skip_dir = \"A|B\"\n"},
        EditCase{"comments are not option lines", "# skip_dir = \"Old\"\n; skip_dir = \"Older\"\n", "Old", true,
                 EditOutcome::Changed, "# skip_dir = \"Old\"\n; skip_dir = \"Older\"\nskip_dir = \"Old\"\n"},
        EditCase{"a longer option name is another option", "skip_dir_strict_match = \"true\"\n", "A", true,
                 EditOutcome::Changed, "skip_dir_strict_match = \"true\"\nskip_dir = \"A\"\n"},
        EditCase{"no space around the equals sign", "skip_dir=\"A\"\n", "B", true, EditOutcome::Changed,
                 "skip_dir = \"A|B\"\n"},
        EditCase{"blank lines, comments and a last line without newline come back", "\n# c\n  \nx = \"1\"",
                 "A", true, EditOutcome::Changed, "\n# c\n  \nx = \"1\"\nskip_dir = \"A\"\n"},
        EditCase{"CRLF lines keep their ending", "x = \"1\"\r\nskip_dir = \"A\"\r\n", "B", true,
                 EditOutcome::Changed, "x = \"1\"\r\nskip_dir = \"A|B\"\r\n"},
        EditCase{"a CRLF file gets a CRLF line", "x = \"1\"\r\n", "B", true, EditOutcome::Changed,
                 "x = \"1\"\r\nskip_dir = \"B\"\r\n"},
        EditCase{"names with blanks, quotes, commas and shell characters", "", "My \"$x\"; a,b #1", true,
                 EditOutcome::Changed, "skip_dir = \"My \"$x\"; a,b #1\"\n"},
        EditCase{"a | cannot be one pattern", "", "a|b", true, EditOutcome::Unsupported, ""},
        EditCase{"a line break would end the option line", "", "a\nb", true, EditOutcome::Unsupported, ""},
        EditCase{"remove the last value deletes the line", "x = \"1\"\nskip_dir = \"A\"\ny = \"2\"\n", "A", false,
                 EditOutcome::Changed, "x = \"1\"\ny = \"2\"\n"},
        EditCase{"remove one of several", "skip_dir = \"A|B|C\"\n", "B", false, EditOutcome::Changed,
                 "skip_dir = \"A|C\"\n"},
        EditCase{"remove from the comma form", "skip_dir = \"A\", \"B\"\n", "A", false, EditOutcome::Changed,
                 "skip_dir = \"B\"\n"},
        EditCase{"remove from every line", "skip_dir = \"A|B\"\nz = \"1\"\nskip_dir = \"A\"\nskip_dir = \"A\", \"C\"\n",
                 "A", false, EditOutcome::Changed, "skip_dir = \"B\"\nz = \"1\"\nskip_dir = \"C\"\n"},
        EditCase{"remove a value that is only on a later line", "skip_dir = \"A\"\nskip_dir = \"B\"\n", "B", false,
                 EditOutcome::Changed, "skip_dir = \"A\"\n"},
        EditCase{"remove what is absent", "skip_dir = \"A\"\n# skip_dir = \"B\"\n", "B", false,
                 EditOutcome::Unchanged, ""},
        EditCase{"remove from an empty file", "", "B", false, EditOutcome::Unchanged, ""},
        EditCase{"remove a name holding a comma, written whole", "skip_dir = \"a,b|c\"\n", "a,b", false,
                 EditOutcome::Changed, "skip_dir = \"c\"\n"},
        // Both client series fail to load a file holding anything else.
        EditCase{"a value that is not UTF-8", "skip_dir = \"A\"\n", "Caf\xe9", true, EditOutcome::Unsupported, ""}));

// A value may have other spellings (an older way of writing it): an add
// leaves the value alone in their place, a remove takes them all.
TEST(SkipDirEdit, OtherSpellingsGiveWayToTheValue)
{
    // The value edited is the same in every row, so a row only gives the text, the direction and
    // the result.
    struct Case {
        const char* what;
        std::string before;
        bool add;
        EditOutcome outcome;
        std::string after;
    };
    // The unescaped form of the value the loop edits: both stand for the folder "Photos [1]", one
    // as written by hand, the other with its blank and brackets escaped.
    const std::vector<std::string> older = {"Photos [1]"};
    // The new spelling does not take the exact place of the old one: in "A|Photos [1]|B" the old
    // value is dropped and the new one joins at the end, after B. A line that held only the old
    // spelling stays where it was, ahead of x, instead of being deleted and appended anew. A
    // second line emptied by the add disappears.
    const Case cases[] = {
        {"add replaces the older spelling", "skip_dir = \"A|Photos [1]|B\"\n", true, EditOutcome::Changed,
         "skip_dir = \"A|B|Photos\\x20\\[1\\]\"\n"},
        {"add where the older spelling was a line of its own", "skip_dir = \"Photos [1]\"\nx = \"1\"\n", true,
         EditOutcome::Changed, "skip_dir = \"Photos\\x20\\[1\\]\"\nx = \"1\"\n"},
        {"add when both are there drops the older", "skip_dir = \"Photos\\x20\\[1\\]\"\nskip_dir = \"Photos [1]\"\n",
         true, EditOutcome::Changed, "skip_dir = \"Photos\\x20\\[1\\]\"\n"},
        {"add of what is there", "skip_dir = \"Photos\\x20\\[1\\]\"\n", true, EditOutcome::Unchanged, ""},
        {"remove takes both", "skip_dir = \"Photos [1]|A|Photos\\x20\\[1\\]\"\n", false, EditOutcome::Changed,
         "skip_dir = \"A\"\n"},
        {"remove of the older spelling alone", "skip_dir = \"Photos [1]\"\n", false, EditOutcome::Changed, ""},
    };
    for (const Case& c : cases) {
        // The doubled backslashes are C++ escapes; the value passed is Photos\x20\[1\].
        TextEdit edit = edit_list_option(c.before, "skip_dir", "Photos\\x20\\[1\\]", c.add, older);
        EXPECT_EQ(edit.outcome, c.outcome) << c.what;
        EXPECT_EQ(edit.text, c.outcome == EditOutcome::Changed ? c.after : c.before) << c.what;
    }
}

// The two functions must undo each other, or a folder excluded under its pattern could not be
// shown or removed by its name. A blank becomes \x20, while square brackets, braces, ^ and $ get a
// backslash, so a{2}^$ turns into a\{2\}\^\$. A backslash that starts none of these escapes, as in
// a\b or at the end of x\, is kept as it is.
TEST(SkipDirPattern, EscapesTheExpressionsCharactersAndComesBack)
{
    struct Case {
        std::string folder;
        std::string pattern;
    };
    const Case cases[] = {
        {"Private", "Private"},
        {"My Docs", "My\\x20Docs"},
        {"Photos [2019]", "Photos\\x20\\[2019\\]"},
        {"a{2}^$", "a\\{2\\}\\^\\$"},
        // The client takes these literally already.
        {"v1.0 (old)+/sub", "v1.0\\x20(old)+/sub"},
        {"Caf\xc3\xa9, #1 & \"x\"", "Caf\xc3\xa9,\\x20#1\\x20&\\x20\"x\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skip_dir_pattern(c.folder), c.pattern) << c.folder;
        EXPECT_EQ(skip_dir_folder(c.pattern), c.folder) << c.pattern;
    }
    // Hand-written patterns without the escapes stand for themselves.
    for (const char* hand_written : {"Documents/Visual Studio*", "a\\b", "x\\", "Old One"})
        EXPECT_EQ(skip_dir_folder(hand_written), hand_written);
}

// The input is what follows the equals sign on an option line, which is why the samples begin with
// a blank.
TEST(ReadValues, BothForms)
{
    EXPECT_EQ(read_values(" \"Private|Archive\""), (std::vector<std::string>{"Private", "Archive"}));
    // The carriage return left over from a CRLF line must not end up in the last value.
    EXPECT_EQ(read_values(" \"Private\", \"Archive\"\r"), (std::vector<std::string>{"Private", "Archive"}));
    // Both separators may occur on one line, and the order of the values is kept across them.
    EXPECT_EQ(read_values(" \"A|B\" , \"C\""), (std::vector<std::string>{"A", "B", "C"}));
    // Empty quotes mean no values at all, not a list with one empty name.
    EXPECT_EQ(read_values(" \"\""), std::vector<std::string>{});
    // The client refuses unquoted lines; their values are kept, not lost.
    EXPECT_EQ(read_values(" Private, Archive"), (std::vector<std::string>{"Private", "Archive"}));
    EXPECT_EQ(read_values(" \"Private\", Archive"), (std::vector<std::string>{"Private", "Archive"}));
}

// Each test gets a new fixture object and so a directory of its own. The fixture only names the
// configuration file; a test that needs it to exist creates it.
class SkipDirFile : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // Built from `dir`, so it has to be declared after it: members are initialised in the order of
    // declaration.
    std::string path = dir / "config";
};

TEST_F(SkipDirFile, MissingFileIsCreatedOnAddWithPrivateMode)
{
    FileEdit edit = edit_list_option_in_file(path, "skip_dir", "Photos", true);
    EXPECT_TRUE(edit.written) << edit.error;
    EXPECT_EQ(test_support::read_file(path), "skip_dir = \"Photos\"\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// With no file there is nothing to remove, so this counts as Unchanged, and an empty file must not
// be left behind.
TEST_F(SkipDirFile, MissingFileStaysMissingOnRemove)
{
    FileEdit edit = edit_list_option_in_file(path, "skip_dir", "Photos", false);
    EXPECT_EQ(edit.outcome, EditOutcome::Unchanged);
    EXPECT_FALSE(edit.written);
    EXPECT_FALSE(test_support::file_exists(path));
}

TEST_F(SkipDirFile, KeepsModeAndLeavesNoTemporaryFile)
{
    test_support::write_file(path, "x = \"1\"\n");
    ::chmod(path.c_str(), 0640);
    EXPECT_TRUE(edit_list_option_in_file(path, "skip_dir", "A", true).written);
    EXPECT_EQ(test_support::read_file(path), "x = \"1\"\nskip_dir = \"A\"\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0640 differs from the 0600 a newly created file gets, so a replacement file that did not
    // take over the old mode would be noticed here.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    // The one entry is the configuration itself; directory_iterator leaves out the dot entries, so
    // a second one would be a forgotten temporary file.
    EXPECT_EQ(entries, 1);
}

TEST_F(SkipDirFile, UnchangedFileIsNotRewritten)
{
    test_support::write_file(path, "skip_dir = \"A\"\n");
    struct stat before {};
    ::stat(path.c_str(), &before);
    FileEdit edit = edit_list_option_in_file(path, "skip_dir", "A", true);
    EXPECT_EQ(edit.outcome, EditOutcome::Unchanged);
    EXPECT_FALSE(edit.written);
    struct stat after {};
    ::stat(path.c_str(), &after);
    // Renaming a temporary file over the old one would bring a new inode number, so an equal
    // number shows that the file was not replaced, even by identical text.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// Runs `edit` as an unprivileged user when the tests run as root, who could
// write into any directory.
template <typename Edit>
FileEdit as_unprivileged_user(Edit edit)
{
    // An ordinary user is already held back by file permissions, so the edit can run in this
    // process and its full result is returned.
    if (::geteuid() != 0)
        return edit();
    // The child works on its own copy of memory, so its FileEdit cannot be seen here. One byte
    // through this pipe carries back what the callers need.
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    // The child gives up root for good, which the test process itself must not do. It leaves
    // through _exit, so it never returns into the test framework or runs the remaining tests a
    // second time.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Stays 'x' if the privileges could not be dropped, in which case the edit is not run at
        // all.
        char written = 'x';
        // The group has to change first: once the user is no longer root, setgid would be refused.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            FileEdit result = edit();
            // 'w' stands for written, 'u' for not written without an error, 'e' for not written
            // with one.
            written = result.written ? 'w' : (result.error.empty() ? 'u' : 'e');
        }
        (void)!::write(fds[1], &written, 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so a child that dies without answering gives end of
    // file here instead of an endless wait, and the answer stays 'x'.
    char answer = 'x';
    (void)!::read(fds[0], &answer, 1);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    // Only `written` and whether there was an error are rebuilt. `outcome` and the real error text
    // stay in the child, so tests using this helper must not check them.
    FileEdit result;
    result.written = answer == 'w';
    if (answer == 'e')
        result.error = "failed in the child";
    EXPECT_NE(answer, 'x') << "could not drop privileges";
    return result;
}

// The file may be read, but mode 0555 on its directory forbids creating the temporary file beside
// it. The edit must then fail with an error instead of falling back to writing over the original.
TEST_F(SkipDirFile, UnwritableDirectoryLeavesTheFileWhole)
{
    test_support::write_file(path, "x = \"1\"\n");
    ::chmod(path.c_str(), 0644);
    ::chmod(dir.path().c_str(), 0555);
    FileEdit edit = as_unprivileged_user([&] { return edit_list_option_in_file(path, "skip_dir", "A", true); });
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_FALSE(edit.written);
    EXPECT_FALSE(edit.error.empty());
    EXPECT_EQ(test_support::read_file(path), "x = \"1\"\n");
}

// Mode 0200 takes away reading, while 0777 on the directory would let a replacement be put there.
// An edit that took the failed read for an empty file would write a lone skip_dir line and lose x.
TEST_F(SkipDirFile, UnreadableFileIsNotOverwritten)
{
    test_support::write_file(path, "x = \"1\"\n");
    ::chmod(path.c_str(), 0200);
    ::chmod(dir.path().c_str(), 0777);
    FileEdit edit = as_unprivileged_user([&] { return edit_list_option_in_file(path, "skip_dir", "A", true); });
    ::chmod(dir.path().c_str(), 0700);
    ::chmod(path.c_str(), 0600);
    EXPECT_FALSE(edit.written);
    EXPECT_EQ(test_support::read_file(path), "x = \"1\"\n");
}

// The edit creates a missing file but not missing directories above it, and the error has to name
// the path.
TEST_F(SkipDirFile, MissingDirectoryIsAnError)
{
    FileEdit edit = edit_list_option_in_file(dir / "no/such/config", "skip_dir", "A", true);
    EXPECT_FALSE(edit.written);
    EXPECT_NE(edit.error.find("no/such"), std::string::npos) << edit.error;
}

// A configuration kept in a dotfiles repository is a link, perhaps a chain
// of them: the edit lands in the file at the end of the chain, which keeps
// its mode, and every link stays a link.
TEST_F(SkipDirFile, ALinkedConfigurationIsEditedWhereItLives)
{
    struct Case {
        const char* what;
        // A relative target is resolved from the directory of its link, not from `dir`:
        // dotfiles/current pointing to ../store/onedrive.conf ends at store/onedrive.conf.
        std::vector<std::pair<std::string, std::string>> links;  // link -> what it points to, as written
        std::string target;                                      // the regular file at the chain's end
    };
    const Case cases[] = {
        {"relative link into another directory", {{"config", "dotfiles/onedrive.conf"}}, "dotfiles/onedrive.conf"},
        {"absolute link", {{"config", (dir / "dotfiles/onedrive.conf")}}, "dotfiles/onedrive.conf"},
        {"a chain of two, the second relative to its own directory",
         {{"config", "dotfiles/current"}, {"dotfiles/current", "../store/onedrive.conf"}},
         "store/onedrive.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one directory, so the previous tree goes first. Removing `path` takes
        // away the link itself, not the file it leads to, and is no error when nothing is there
        // yet.
        std::filesystem::remove_all(dir / "dotfiles");
        std::filesystem::remove_all(dir / "store");
        std::filesystem::remove(path);
        test_support::make_directories(dir / "dotfiles");
        test_support::make_directories(dir / "store");
        test_support::write_file(dir / c.target, "skip_dir = \"Old\"\n");
        ::chmod((dir / c.target).c_str(), 0640);
        for (const auto& [link, points_to] : c.links)
            ASSERT_EQ(::symlink(points_to.c_str(), (dir / link).c_str()), 0) << link;

        FileEdit edit = edit_list_option_in_file(path, "skip_dir", "Photos", true);
        ASSERT_TRUE(edit.written) << edit.error;
        EXPECT_EQ(test_support::read_file(dir / c.target), "skip_dir = \"Old|Photos\"\n");
        for (const auto& [link, points_to] : c.links) {
            ASSERT_TRUE(std::filesystem::is_symlink(dir / link)) << link;
            // Comparing the stored text also catches a link that was recreated with a resolved or
            // absolute target.
            EXPECT_EQ(std::filesystem::read_symlink(dir / link).string(), points_to) << link;
        }
        struct stat st {};
        ASSERT_EQ(::stat((dir / c.target).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        // The temporary file went next to the target and is gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(dir / c.target).parent_path()),
                                std::filesystem::directory_iterator()),
                  1);
        // A second edit through the same link shows that the chain still leads to the file after
        // the first edit: "Old|Photos" without Old leaves "Photos".
        EXPECT_TRUE(edit_list_option_in_file(path, "skip_dir", "Old", false).written);
        EXPECT_EQ(test_support::read_file(dir / c.target), "skip_dir = \"Photos\"\n");
    }
}

// A link to nothing (the repository not checked out yet, say) is refused:
// replacing it with a file would part the configuration from the repository.
TEST_F(SkipDirFile, ADanglingLinkIsRefusedAndStaysALink)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;
    };
    // In the loop every link exists, yet following them never reaches a file, so it has to be
    // refused like a missing target.
    const Case cases[] = {
        {"to a missing file", {{"config", "dotfiles/onedrive.conf"}}},
        {"a chain ending nowhere", {{"config", "next"}, {"next", "gone"}}},
        {"a loop", {{"config", "next"}, {"next", "config"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [link, points_to] : c.links) {
            std::filesystem::remove(dir / link);
            ASSERT_EQ(::symlink(points_to.c_str(), (dir / link).c_str()), 0) << link;
        }
        // A remove is refused too, unlike one on a plainly missing file, which is merely
        // Unchanged. The error must name the path the caller passed, which is the link.
        for (bool add : {true, false}) {
            FileEdit edit = edit_list_option_in_file(path, "skip_dir", "Photos", add);
            EXPECT_FALSE(edit.written);
            EXPECT_NE(edit.error.find(path), std::string::npos) << edit.error;
        }
        for (const auto& [link, points_to] : c.links) {
            ASSERT_TRUE(std::filesystem::is_symlink(dir / link)) << link;
            EXPECT_EQ(std::filesystem::read_symlink(dir / link).string(), points_to) << link;
        }
        // The next case uses the names config and next again, and symlink fails on a name that is
        // taken.
        for (const auto& [link, points_to] : c.links)
            std::filesystem::remove(dir / link);
    }
}

// A directory can be neither read as a configuration nor replaced by one, so the edit has to
// report an error and not treat the path as a missing file.
TEST_F(SkipDirFile, DirectoryInPlaceOfTheFileIsAnError)
{
    test_support::make_directories(path);
    FileEdit edit = edit_list_option_in_file(path, "skip_dir", "A", true);
    EXPECT_FALSE(edit.written);
    EXPECT_FALSE(edit.error.empty());
}

}  // namespace

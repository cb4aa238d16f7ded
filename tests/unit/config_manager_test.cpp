/*
 * Checks the settings store mainly by the text, modes and links it leaves on disk. Building a
 * ConfigManager loads the "key=value" file and adds missing defaults, and each set saves at once,
 * merged with what other instances have written since. The tests therefore prepare the home and
 * the file first, build the store next and read the file back last. Failures are provoked in
 * forked children, so that limits and user ids changed there do not reach the test process. A file
 * that can be neither read nor copied must stay as it was, while the store goes on answering from
 * memory.
 */
#include "core/config_manager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_support.h"

using test_support::file_exists;
using test_support::make_directories;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

namespace {

// The keys are in sorted order, the order used by every save, so a fresh file and a later rewrite
// of the same settings are identical.
const std::string kFreshFile = "autostart=true\nsync_enabled=true\n";

// gtest builds the fixture, and with it the home, before SetUp runs. SetUp makes only .config, so
// a test that writes no settings also checks that the store creates its own directory.
class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override { make_directories(home / ".config"); }

    std::string settings_dir() const { return home / ".config/nimbrel"; }
    std::string settings_path() const { return home / ".config/nimbrel/config"; }

    // Call this before building a ConfigManager: the file is read on construction.
    void write_settings(const std::string& content)
    {
        make_directories(settings_dir());
        write_file(settings_path(), content);
    }

    TempHome home;
};

// stat follows links, so for a link this is the mode of the file it points to. The mask drops the
// file type and keeps the permission bits, so the result compares directly with values such as
// 0700.
mode_t mode_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(ConfigManagerTest, FreshStoreCreatesPrivateDirectoryAndTwoDefaultLines)
{
    // The capture has to start before the store is built, because loading and the first save
    // happen in the constructor.
    testing::internal::CaptureStderr();
    ConfigManager config;
    EXPECT_EQ(test_support::warnings_in(testing::internal::GetCapturedStderr()), "");

    EXPECT_EQ(config.path(), settings_path());
    EXPECT_EQ(mode_of(settings_dir()), 0700u);
    EXPECT_EQ(read_file(settings_path()), kFreshFile);
    EXPECT_EQ(config.get("autostart"), "true");
    EXPECT_EQ(config.get("sync_enabled"), "true");
}

TEST_F(ConfigManagerTest, ExistingDefaultsAreKeptAsTheyAre)
{
    // Defaults fill in only keys that are missing. "no" is kept as written and not turned into
    // "false".
    write_settings("autostart=no\nsync_enabled=false\n");
    ConfigManager config;
    EXPECT_EQ(config.get("autostart"), "no");
    EXPECT_EQ(read_file(settings_path()), "autostart=no\nsync_enabled=false\n");
}

// get answers "" both for a missing key and for an empty value; `exists` tells the two apart.
struct ReadCase {
    const char* name;
    std::string content;
    std::string key;
    std::string expected;
    bool exists;
};

class ConfigManagerReadTest : public ConfigManagerTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ConfigManagerReadTest, LineIsSplitAtTheFirstEqualsSignAndNothingIsTrimmed)
{
    write_settings(GetParam().content);
    ConfigManager config;
    EXPECT_EQ(config.get(GetParam().key), GetParam().expected);
    EXPECT_EQ(config.key_exists(GetParam().key), GetParam().exists);
}

// Only the first "=" splits, so "sync_dir=/home/u/a=b=c" has the value "/home/u/a=b=c". Blanks
// belong to whichever side they stand on: "sync_dir = /x" gives the key "sync_dir " and the value
// " /x". A carriage return stays at the end of the value, so "false\r" is not equal to "false".
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigManagerReadTest,
    ::testing::Values(
        ReadCase{"EqualsSignInValue", "sync_dir=/home/u/a=b=c\n", "sync_dir", "/home/u/a=b=c", true},
        ReadCase{"BlankBeforeKeyIsPartOfKey", " sync_dir=/x\n", "sync_dir", "", false},
        ReadCase{"BlanksKeptInKey", "sync_dir = /x\n", "sync_dir ", " /x", true},
        ReadCase{"CarriageReturnKept", "sync_enabled=false\r\nautostart=true\r\n", "sync_enabled", "false\r", true},
        ReadCase{"LaterDuplicateWins", "sync_dir=/a\nsync_dir=/b\n", "sync_dir", "/b", true},
        ReadCase{"HashIsNoComment", "#sync_dir=/a\n", "#sync_dir", "/a", true},
        ReadCase{"EmptyKey", "=lonely\n", "", "lonely", true},
        ReadCase{"EmptyValue", "sync_dir=\n", "sync_dir", "", true},
        ReadCase{"LastLineWithoutNewline", "sync_dir=/last", "sync_dir", "/last", true},
        ReadCase{"LineWithoutEqualsIgnored", "sync_dir\n\n", "sync_dir", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigManagerTest, SaveDropsLinesWithoutEqualsAndSortsKeys)
{
    // "junk line" has no "=" and makes the file count as broken, so the whole text is copied aside
    // on loading. The carriage return after "false" belongs to the value and is written back with
    // it.
    const std::string found = "zebra=1\njunk line\n\nsync_enabled=false\r\nautostart=false\nalpha=2\n";
    write_settings(found);
    ConfigManager config;
    config.set("middle", "3");
    EXPECT_EQ(read_file(settings_path()),
              "alpha=2\nautostart=false\nmiddle=3\nsync_enabled=false\r\nzebra=1\n");
    EXPECT_EQ(read_file(settings_path() + ".broken"), found) << "what was dropped is kept aside";
}

// A file Nimbrel could not have written is kept whole beside the settings
// (never over an earlier copy) before what could be read of it is written
// back; a file it could have written is left alone.
TEST_F(ConfigManagerTest, UnreadableTextIsKeptBesideTheSettingsOnce)
{
    // The length is given because the text contains NUL bytes, at which a conversion from a plain
    // literal would stop.
    const std::string binary("\x7f" "ELF\x02\x01\0\0sync_dir=/s\n\xff\xfe", 19);
    struct Case {
        const char* name;
        std::string found;
        std::vector<std::string> earlier_copies;
        std::string copy;  // "" when none is made
        std::string written;
    };
    // A single line without "=" is enough to count as broken, be it a section heading or a line
    // cut off as in "sync_enab"; empty lines and lines with only a carriage return are not. Usable
    // lines of a broken text survive, as "Name=x" does. The binary line contains "=" too, but no
    // setting is taken from it. The copy gets the first free name: with config.broken and
    // config.broken.2 present it is config.broken.3.
    const Case cases[] = {
        {"binary", binary, {}, "config.broken", "autostart=true\nsync_enabled=true\n"},
        {"text without settings", "hello\nworld\n", {}, "config.broken", kFreshFile},
        {"another program's file", "[Desktop Entry]\nName=x\nsync_dir=/s\n", {}, "config.broken",
         "Name=x\nautostart=true\nsync_dir=/s\nsync_enabled=true\n"},
        {"one broken line", "sync_dir=/s\nsync_enab", {}, "config.broken",
         "autostart=true\nsync_dir=/s\nsync_enabled=true\n"},
        {"earlier copies stay", "junk\n", {"config.broken", "config.broken.2"}, "config.broken.3", kFreshFile},
        {"blank and CRLF lines", "sync_dir=/s\r\n\r\n\nautostart=false\n", {}, "",
         "autostart=false\nsync_dir=/s\r\nsync_enabled=true\n"},
        {"empty", "", {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home_of_case;
        make_directories(home_of_case / ".config/nimbrel");
        const std::string path = home_of_case / ".config/nimbrel/config";
        write_file(path, c.found);
        // Each earlier copy contains its own name, so the check further down notices both an
        // overwritten and a swapped one.
        for (const auto& earlier : c.earlier_copies)
            write_file(home_of_case / (".config/nimbrel/" + earlier), "earlier " + earlier);

        test_support::LogCapture log;
        ConfigManager config;
        const std::string messages = log.text();

        const std::string copy = c.copy.empty() ? "" : home_of_case / (".config/nimbrel/" + c.copy);
        EXPECT_EQ(config.broken_copy(), copy);
        if (!copy.empty()) {
            EXPECT_EQ(read_file(copy), c.found);
            // The copy holds the user's settings, so nobody but the owner may read it.
            EXPECT_EQ(mode_of(copy), 0600u);
            EXPECT_EQ(messages, "WARNING: The settings file " + path + " cannot be read; it was kept as " + copy +
                                    " and is written anew.\n");
        } else {
            EXPECT_EQ(messages, "");
        }
        for (const auto& earlier : c.earlier_copies)
            EXPECT_EQ(read_file(home_of_case / (".config/nimbrel/" + earlier)), "earlier " + earlier);
        // The empty file gets its defaults.
        EXPECT_EQ(read_file(path), c.found.empty() ? kFreshFile : c.written);
        // The next start finds a file it can read.
        ConfigManager again;
        EXPECT_EQ(again.broken_copy(), "");
    }
}

TEST_F(ConfigManagerTest, GetOfMissingKeyDoesNotAddIt)
{
    ConfigManager config;
    EXPECT_EQ(config.get("notifications_enabled"), "");
    EXPECT_FALSE(config.key_exists("notifications_enabled"));
    // This save would reveal a key added by the lookup: a get that inserted it would leave
    // "notifications_enabled=" in the file.
    config.set("sync_dir", "/s");
    EXPECT_EQ(read_file(settings_path()), "autostart=true\nsync_dir=/s\nsync_enabled=true\n");
}

TEST_F(ConfigManagerTest, EverySetIsInTheFileAtOnce)
{
    ConfigManager config;
    config.set("sync_dir", "/one");
    // A new instance knows only what is on disk, so it finds the value only if set saved it before
    // returning.
    EXPECT_EQ(ConfigManager().get("sync_dir"), "/one");
    config.set("sync_dir", "/two");
    EXPECT_EQ(ConfigManager().get("sync_dir"), "/two");
}

// The first-run window changes switches through instances of its own while
// the application's instance, loaded earlier, saves later.
TEST_F(ConfigManagerTest, SaveKeepsWhatAnotherInstanceChangedSince)
{
    ConfigManager application;  // fresh file: writes the default autostart=true
    ConfigManager window;
    window.set("autostart", "false");
    window.set("notifications", "false");
    // The application still remembers autostart=true from loading. Its save must write only what
    // it set itself and take the rest from the file, or the window's "false" would be undone.
    application.set("sync_dir", "/home/u/OneDrive");
    application.set("is_logged_in", "true");

    ConfigManager reread;
    EXPECT_EQ(reread.get("autostart"), "false");
    EXPECT_EQ(reread.get("notifications"), "false");
    EXPECT_EQ(reread.get("sync_dir"), "/home/u/OneDrive");
    EXPECT_EQ(reread.get("is_logged_in"), "true");
}

// The application's instance lives for the whole run: after its next save it
// must answer with the switches the first-run window stored, or the main
// window shows notifications on while the user turned them off.
TEST_F(ConfigManagerTest, SaveTakesOverWhatAnotherInstanceChangedSince)
{
    ConfigManager application;
    ConfigManager window;
    window.set("notifications_enabled", "false");
    window.set("autostart", "false");
    application.set("sync_dir", "/home/u/OneDrive");

    EXPECT_EQ(application.get("notifications_enabled"), "false");
    EXPECT_EQ(application.get("autostart"), "false");
    EXPECT_EQ(application.get("sync_dir"), "/home/u/OneDrive");
}

TEST_F(ConfigManagerTest, LaterSetOfTheSameKeyWins)
{
    ConfigManager first;
    ConfigManager second;
    first.set("sync_dir", "/first");
    second.set("sync_dir", "/second");
    // The first instance has already saved "/first", so that is no longer a change of its own. If
    // this save treated it as one, "/first" would replace the newer "/second".
    first.set("autostart", "false");
    EXPECT_EQ(read_file(settings_path()), "autostart=false\nsync_dir=/second\nsync_enabled=true\n");
}

TEST_F(ConfigManagerTest, SaveAfterTheFileWasDeletedWritesEverythingKnown)
{
    ConfigManager config;
    config.set("sync_dir", "/s");
    ::unlink(settings_path().c_str());
    // With the file gone there is nothing to merge with. That must not be read as every key having
    // been removed: the defaults and the sync_dir saved earlier are written again from memory.
    config.set("is_logged_in", "true");
    EXPECT_EQ(read_file(settings_path()), "autostart=true\nis_logged_in=true\nsync_dir=/s\nsync_enabled=true\n");
}

// Processes (the autostarted daemon and a second start) save at the same time.
TEST_F(ConfigManagerTest, ConcurrentProcessesLoseNoKey)
{
    // Creates the file with its defaults before the fork, so the children compete over changes to
    // an existing file.
    ConfigManager();
    constexpr int kProcesses = 3;
    constexpr int kKeysEach = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // Each child builds its own store and saves 15 times, 45 saves in all. If reading, merging
        // and replacing were not one protected step, a child could write back a state without a
        // key another had just added. _exit ends the child without running the destructors and
        // exit handlers it inherited from the test.
        if (pid == 0) {
            ConfigManager config;
            for (int k = 0; k < kKeysEach; ++k)
                config.set("p" + std::to_string(p) + "_" + std::to_string(k), "v");
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status, so both conditions are needed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ConfigManager config;
    for (int p = 0; p < kProcesses; ++p)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_TRUE(config.key_exists("p" + std::to_string(p) + "_" + std::to_string(k))) << p << "_" << k;
}

// The default also serves as the answer when no child could be prepared: not passed, no text.
struct ChildResult {
    bool passed = false;
    std::string stderr_text;
};

// Runs `body` in a forked child whose standard error is collected through a
// pipe (which no file-size limit or file mode can stop); the child's own
// test assertions decide `passed`.
ChildResult run_in_child(const std::function<void()>& body)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // Assertions that fail in the child are recorded only in its own memory, so the outcome
        // travels back as the exit status. _exit then skips the destructors of the test object
        // that the parent still uses.
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(pipe_fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    // The parent has closed its own write end by now; otherwise read would never report the end.
    // Reading comes before waitpid because a child with more output than the pipe holds would
    // block while the parent waited for it.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        result.stderr_text.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// A disk that fills up mid-save: past the limit every write fails.
void limit_file_size(rlim_t bytes)
{
    // By default this signal ends the process. When it is ignored, the write fails with EFBIG
    // instead, an error the store can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered. The hard one stays, so lift_file_size_limit can raise it
    // again without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

void lift_file_size_limit()
{
    // Restores room up to the hard limit, not the earlier soft value; SIGXFSZ stays ignored.
    rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(ConfigManagerTest, FailedWriteLeavesFileWholeAndKeepsValueForTheNextSave)
{
    const std::string old_content = "autostart=false\nsync_dir=/old\nsync_enabled=true\n";
    const std::string long_dir = "/a/much/longer/folder/than/the/limit/allows";
    write_settings(old_content);
    const std::string path = settings_path();

    ChildResult child = run_in_child([&] {
        ConfigManager config;
        // Set after loading, so only the save meets it. The file already holds both default keys,
        // and the new text is far longer than 16 bytes.
        limit_file_size(16);
        config.set("sync_dir", long_dir);
        // The old text must still be complete, which rules out writing over the file in place:
        // that would have cut it short.
        EXPECT_EQ(read_file(path), old_content);
        EXPECT_EQ(config.get("sync_dir"), long_dir);
        // ls -A lists hidden names too, so the directory must hold nothing besides the settings
        // file.
        EXPECT_EQ(::system(("test \"$(ls -A " + settings_dir() + ")\" = config").c_str()), 0)
            << "a temporary file was left behind";

        lift_file_size_limit();
        // Another key is set on purpose: the save it causes must also carry the sync_dir that
        // failed to reach the disk.
        config.set("is_logged_in", "true");
    });
    EXPECT_TRUE(child.passed);
    // Exactly one warning: the save under the limit reports its failure and the later one is
    // silent.
    EXPECT_EQ(test_support::warnings_in(child.stderr_text), "WARNING: Could not open config file for writing: " + path + "\n");
    EXPECT_EQ(read_file(path), "autostart=false\nis_logged_in=true\nsync_dir=" + long_dir + "\nsync_enabled=true\n");
}

// Without room for the copy, the file is kept as it is, like one that
// cannot be read at all.
TEST_F(ConfigManagerTest, UnreadableTextWithoutRoomForACopyIsLeftAlone)
{
    // 106 bytes with the newline, well over the limit of 16, so a complete copy cannot be written.
    const std::string found = "junk " + std::string(100, 'j') + "\n";
    write_settings(found);
    const std::string path = settings_path();
    ChildResult child = run_in_child([&] {
        // This time the limit comes before the store is built, because the copy is made on
        // loading.
        limit_file_size(16);
        ConfigManager config;
        config.set("sync_dir", "/s");
        EXPECT_EQ(config.broken_copy(), "");
        EXPECT_EQ(config.get("sync_dir"), "/s");
    });
    EXPECT_TRUE(child.passed);
    // rfind with position 0 tests whether the text starts with this message. Whatever follows it,
    // such as warnings from later saves, is left open.
    EXPECT_EQ(test_support::warnings_in(child.stderr_text).rfind("WARNING: The settings file " + path +
                                          " cannot be read and no copy of it could be made: " + path +
                                          ".broken: File too large\n",
                                      0),
              0u)
        << test_support::warnings_in(child.stderr_text);
    EXPECT_EQ(read_file(path), found);
    // An unfinished copy must not remain, as it could be taken for the whole file.
    EXPECT_FALSE(file_exists(path + ".broken"));
}

TEST_F(ConfigManagerTest, SettingsFileThatIsADirectoryIsReportedAndKept)
{
    // A directory in the file's place can be neither read nor replaced as a file; the entry inside
    // shows whether it was touched.
    make_directories(settings_path());
    write_file(settings_path() + "/inside", "x");
    testing::internal::CaptureStderr();
    ConfigManager config;
    std::string messages = test_support::warnings_in(testing::internal::GetCapturedStderr());

    // The write warning comes twice from construction alone. The defaults still have to be
    // available from memory, although nothing could be saved.
    EXPECT_EQ(messages, "WARNING: Could not create config file: " + settings_path() + "\n" +
                            "WARNING: Could not open config file for writing: " + settings_path() + "\n" +
                            "WARNING: Could not open config file for writing: " + settings_path() + "\n");
    EXPECT_EQ(read_file(settings_path() + "/inside"), "x");
    EXPECT_EQ(config.get("autostart"), "true");
}

// A new account's home may hold nothing at all: every level is made 0700.
TEST_F(ConfigManagerTest, BareHomeGetsEveryLevelMadePrivate)
{
    ::rmdir((home / ".config").c_str());
    testing::internal::CaptureStderr();
    ConfigManager config;
    EXPECT_EQ(test_support::warnings_in(testing::internal::GetCapturedStderr()), "");
    EXPECT_EQ(mode_of(home / ".config"), 0700u);
    EXPECT_EQ(mode_of(settings_dir()), 0700u);
    EXPECT_EQ(read_file(settings_path()), kFreshFile);
}

TEST_F(ConfigManagerTest, ExistingConfigDirectoryKeepsItsMode)
{
    ::chmod((home / ".config").c_str(), 0755);
    ConfigManager config;
    // Only directories the store creates itself become 0700. An existing .config is shared with
    // other programs, so its mode is left alone.
    EXPECT_EQ(mode_of(home / ".config"), 0755u);
    EXPECT_EQ(mode_of(settings_dir()), 0700u);
}

TEST_F(ConfigManagerTest, SettingsFollowXdgConfigHome)
{
    // Neither "conf" nor "deeper" exists yet, so the store has to create the whole chain, not just
    // its own last level.
    test_support::ScopedEnv config_home("XDG_CONFIG_HOME", (home / "conf/deeper").c_str());
    ConfigManager config;
    EXPECT_EQ(config.path(), home / "conf/deeper/nimbrel/config");
    EXPECT_EQ(read_file(config.path()), kFreshFile);
    EXPECT_EQ(mode_of(home / "conf"), 0700u);
    // The usual place must not be created as well, or there would be two settings directories.
    EXPECT_FALSE(file_exists(settings_dir()));
}

TEST_F(ConfigManagerTest, SettingsDirectoryThatCannotBeCreatedIsReportedAndRecoveredLater)
{
    ::rmdir((home / ".config").c_str());
    // With a plain file in the way, creating a directory below it fails with ENOTDIR, the "Not a
    // directory" in the warning.
    write_file(home / ".config", "a file where the directory belongs");
    testing::internal::CaptureStderr();
    ConfigManager config;
    std::string messages = test_support::warnings_in(testing::internal::GetCapturedStderr());
    EXPECT_EQ(messages.rfind("WARNING: Could not create the settings directory: " + settings_dir() +
                                 ": Not a directory\n",
                             0),
              0u)
        << messages;
    EXPECT_NE(messages.find("WARNING: Could not create config file: " + settings_path() + "\n"), std::string::npos);
    EXPECT_NE(messages.find("WARNING: Could not open config file for writing: " + settings_path() + "\n"),
              std::string::npos);

    // Once the way is clear, nothing set meanwhile is lost.
    ::unlink((home / ".config").c_str());
    // The directory must be created during this save too, not only in the constructor. The two
    // defaults that could not be stored earlier are written along with the new key.
    config.set("is_logged_in", "true");
    EXPECT_EQ(read_file(settings_path()), "autostart=true\nis_logged_in=true\nsync_enabled=true\n");
}

TEST_F(ConfigManagerTest, LinkedSettingsFileStaysALink)
{
    make_directories(settings_dir());
    write_file(home / "dotfiles-config", "sync_dir=/s\n");
    ASSERT_EQ(::symlink((home / "dotfiles-config").c_str(), settings_path().c_str()), 0);
    ConfigManager config;
    config.set("autostart", "false");

    struct stat info {};
    // lstat looks at the link itself, where stat would report the file behind it. Renaming a new
    // file onto the settings path would replace the link and leave the linked file with old
    // content, so the save has to go to where the link points.
    ASSERT_EQ(::lstat(settings_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_file(home / "dotfiles-config"), "autostart=false\nsync_dir=/s\nsync_enabled=true\n");
}

// A link whose file is not there yet (a dotfiles checkout not made, a
// repository moved) stays a link: the file is made where it points, or, when
// it cannot be, the save fails and the link is left as it was.
TEST_F(ConfigManagerTest, DanglingLinkStaysALink)
{
    struct Case {
        const char* name;
        std::string target;  // below the home
        bool target_directory_exists;
    };
    const Case cases[] = {
        {"target's folder exists", "dotfiles/nimbrel-config", true},
        {"target's folder missing", "gone/nimbrel-config", false},
        {"relative link chain", "dotfiles/nimbrel-config", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home_of_case;
        make_directories(home_of_case / ".config/nimbrel");
        if (c.target_directory_exists)
            make_directories(home_of_case / "dotfiles");
        const std::string path = home_of_case / ".config/nimbrel/config";
        const std::string target = home_of_case / c.target;
        if (std::string(c.name) == "relative link chain") {
            // Each relative target counts from the directory of its own link. From
            // .config/nimbrel, "../../dotfiles/middle" leads to the home's dotfiles directory, and
            // "nimbrel-config" is then looked up there. Resolving it from the settings directory
            // or the working directory would miss the file.
            ASSERT_EQ(::symlink("../../dotfiles/middle", path.c_str()), 0);
            ASSERT_EQ(::symlink("nimbrel-config", (home_of_case / "dotfiles/middle").c_str()), 0);
        } else {
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        }

        testing::internal::CaptureStderr();
        {
            // The store is gone before the captured text is read, so a message from its destructor
            // would be seen as well.
            ConfigManager config;
            config.set("sync_dir", "/s");
        }
        std::string messages = test_support::warnings_in(testing::internal::GetCapturedStderr());

        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        if (c.target_directory_exists) {
            EXPECT_EQ(messages, "");
            EXPECT_EQ(read_file(target), "autostart=true\nsync_dir=/s\nsync_enabled=true\n");
        } else {
            EXPECT_NE(messages.find("WARNING: Could not open config file for writing: " + path), std::string::npos);
            EXPECT_FALSE(file_exists(target));
        }
    }
}

TEST_F(ConfigManagerTest, ValueWithLineBreakCannotInjectAnotherKey)
{
    ConfigManager config;
    testing::internal::CaptureStderr();
    // Written as it is, this value would come back as two lines, the second one switching
    // autostart off. The store warns, naming the key, leaves the file unchanged and keeps the
    // value in memory only.
    config.set("sync_dir", "/home/u/odd\nautostart=false");
    EXPECT_NE(test_support::warnings_in(testing::internal::GetCapturedStderr()).find("sync_dir"), std::string::npos);
    EXPECT_EQ(read_file(settings_path()), kFreshFile);
    EXPECT_EQ(config.get("sync_dir"), "/home/u/odd\nautostart=false");
}

// Word expansion of "~" must neither split nor glob the home directory.
TEST_F(ConfigManagerTest, HomeWithBlanksAndPatternCharactersIsTakenWhole)
{
    // Splitting at the blanks, matching the patterns or expanding $USER would each lead to another
    // path.
    const std::string odd_home = home / "my home * ?[a] $USER";
    make_directories(odd_home + "/.config");
    // This is where a path cut at its first blank would end, so a split would find a directory
    // that exists.
    make_directories(home / "my");
    ::setenv("HOME", odd_home.c_str(), 1);
    ConfigManager config;
    EXPECT_EQ(config.path(), odd_home + "/.config/nimbrel/config");
    EXPECT_EQ(read_file(odd_home + "/.config/nimbrel/config"), kFreshFile);
}

// Without HOME, word expansion would fall back to the password database and
// land in that account's real home directory.
TEST(ConfigManagerWithoutHome, TouchesNoHomeDirectory)
{
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        // Built anew in each round before HOME is changed, so that HOME is put back when the round
        // ends.
        TempHome restore_afterwards;
        if (home)
            ::setenv("HOME", home, 1);
        else
            ::unsetenv("HOME");
        // The password database does not depend on HOME, so this is the real directory a fallback
        // would reach.
        const std::string passwd_settings = std::string(::getpwuid(::getuid())->pw_dir) + "/.config/nimbrel";
        // The account running the tests may have settings of its own, so the check is that nothing
        // changed, not that nothing is there.
        bool existed = file_exists(passwd_settings);

        testing::internal::CaptureStderr();
        ConfigManager config;
        config.set("sync_dir", "/s");
        std::string messages = test_support::warnings_in(testing::internal::GetCapturedStderr());

        // Without a home there is no path at all. The warnings show the unexpanded "~" form, and
        // the store works from memory alone.
        EXPECT_EQ(config.path(), "");
        EXPECT_EQ(file_exists(passwd_settings), existed);
        EXPECT_EQ(messages.rfind("WARNING: Could not create config file: ~/.config/nimbrel/config\n", 0), 0u)
            << messages;
        EXPECT_NE(messages.find("WARNING: Could not open config file for writing: ~/.config/nimbrel/config"),
                  std::string::npos);
        EXPECT_EQ(config.get("sync_dir"), "/s");
        EXPECT_EQ(config.get("autostart"), "true");
    }
}

// Runs `body` in a child without root's power to read any file, so that file
// modes are honoured.
ChildResult run_unprivileged(const std::string& tree, const std::function<void()>& body)
{
    constexpr uid_t kNobody = 65534;
    // Only root needs this: the child is about to become another user, and without owning the tree
    // it would fail for reasons other than the file's mode. An ordinary user is bound by file
    // modes already and changes nothing.
    if (::geteuid() == 0 && ::system(("chown -R 65534:65534 " + tree).c_str()) != 0)
        return {};
    return run_in_child([&] {
        // The group has to change first, since after setuid the process no longer has the right to
        // do it. If either call fails, the exit status 2 makes the result count as not passed.
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(2);
        body();
    });
}

struct UnreadableCase {
    const char* name;
    mode_t mode;
    bool create_message;  // opening for writing fails too
};

class ConfigManagerUnreadableTest : public ConfigManagerTest,
                                    public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(ConfigManagerUnreadableTest, UnreadableFileIsNeverReplaced)
{
    // autostart differs from its default, so a file rewritten from defaults would be noticed.
    const std::string precious = "autostart=false\nsync_dir=/home/u/precious\n";
    write_settings(precious);
    ::chmod(settings_path().c_str(), GetParam().mode);
    const std::string path = settings_path();
    const bool create_message = GetParam().create_message;

    ChildResult child = run_unprivileged(home.path(), [&] {
        // Replacing a file by renaming needs write permission on its directory only, which the
        // child has. The file's mode would not prevent it, so the store itself must refuse to save
        // over text it could not read.
        ConfigManager config;
        config.set("sync_dir", "/elsewhere");
        EXPECT_EQ(config.get("sync_dir"), "/elsewhere");
    });
    EXPECT_TRUE(child.passed);
    std::string write_error = "WARNING: Could not open config file for writing: " + path + "\n";
    // One write warning more than for the settings path that is a directory, because here a set
    // follows the construction.
    EXPECT_EQ(test_support::warnings_in(child.stderr_text), (create_message ? "WARNING: Could not create config file: " + path + "\n" : "") +
                                     write_error + write_error + write_error);
    EXPECT_EQ(read_file(path), precious);
    EXPECT_EQ(mode_of(path), GetParam().mode);
}

// With 0200 opening for writing works and only reading fails, so there is no create warning; the
// file must be kept all the same. With 0000 both fail.
INSTANTIATE_TEST_SUITE_P(Modes, ConfigManagerUnreadableTest,
                         ::testing::Values(UnreadableCase{"WriteOnly", 0200, false},
                                           UnreadableCase{"NoAccess", 0000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Checks the desktop entry that starts the program at login, in two ways. The first tests call
 * set_autostart_entry() against a temporary home and judge it by the files, modes and log text it
 * leaves. The later ones take the text from autostart_entry_text() for awkward executable paths
 * and give it to GLib, which must launch the right program, and to the desktop-file-validate tool.
 * Home and configuration directories reach the code through the environment, so the tests change
 * process-wide variables.
 */
#include "core/autostart.h"

#include <giomm/desktopappinfo.h>
#include <giomm/file.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"
#include "support/log_capture.h"

using test_support::file_exists;
using test_support::make_directories;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

namespace {

class AutostartTest : public ::testing::Test {
protected:
    // Most tests start with the directory in place; those about a missing or blocked directory
    // take it away again first.
    void SetUp() override { make_directories(autostart_dir()); }

    std::string autostart_dir() const { return home / ".config/autostart"; }
    std::string entry_path() const { return home / ".config/autostart/nimbrel.desktop"; }

    // Returns what was logged during the call, so an empty string means it went through without a
    // warning. The capture has to exist before the call it listens to.
    std::string set_entry(bool enable)
    {
        test_support::LogCapture log;
        set_autostart_entry(enable);
        return log.text();
    }

    TempHome home;
};

// Compared with the whole file, so the order of the lines and the final newline count too.
std::string expected_entry(const std::string& exec_line)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Exec=" + exec_line + "\n"
           "Hidden=false\n"
           "NoDisplay=false\n"
           "Name=Nimbrel\n"
           "Comment=Start Nimbrel in daemon mode\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// The mask drops the file type and keeps the permission bits: a regular file's 0100644 becomes
// 0644. If stat() fails, the zeroed struct gives 0, which matches none of the expected modes.
mode_t mode_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// directory_iterator leaves out only "." and "..", so a forgotten temporary counts even when its
// name starts with a dot.
size_t entries_in(const std::string& directory)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
        ++count;
    return count;
}

TEST_F(AutostartTest, EnablingWritesTheEightLinesRunningThisExecutable)
{
    // The code under test runs inside this test program, so the executable it must name is the
    // test binary, found through the same link.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The expected line holds the path unquoted. Built under a path with such characters, the
    // comparison would fail for a correctly quoted entry, so the test stops here with the reason.
    ASSERT_EQ(self.find_first_of(" \"'\\$%"), std::string::npos) << "the build path needs quoting: " << self;

    EXPECT_EQ(set_entry(true), "");
    EXPECT_EQ(read_file(entry_path()), expected_entry(self + " --daemon"));

    // A second enable replaces the first, leaving one file and no temporary.
    write_file(entry_path(), "[Desktop Entry]\nExec=/old/path\n");
    EXPECT_EQ(set_entry(true), "");
    EXPECT_EQ(read_file(entry_path()), expected_entry(self + " --daemon"));
    EXPECT_EQ(entries_in(autostart_dir()), 1u);
}

TEST_F(AutostartTest, DisablingRemovesTheEntryAndIsQuietWhenThereIsNone)
{
    set_entry(true);
    EXPECT_EQ(set_entry(false), "");
    EXPECT_FALSE(file_exists(entry_path()));
    EXPECT_EQ(set_entry(false), "");
    EXPECT_EQ(entries_in(autostart_dir()), 0u);
}

TEST_F(AutostartTest, DisablingLeavesADirectoryOfTheSameName)
{
    // The directory is left empty on purpose: a call like remove() would delete an empty
    // directory, so only this case shows that disabling takes away nothing but a file.
    make_directories(entry_path());
    EXPECT_EQ(set_entry(false), "");
    EXPECT_TRUE(std::filesystem::is_directory(entry_path()));
}

// A new account's home holds no ~/.config: each missing level is made 0700.
TEST_F(AutostartTest, BareHomeGetsEveryLevelMadePrivate)
{
    ::rmdir(autostart_dir().c_str());
    ::rmdir((home / ".config").c_str());
    // The rmdir() calls above go unchecked. They work only on empty directories, the inner one
    // first, and this makes sure that both did.
    ASSERT_FALSE(file_exists(home / ".config"));
    EXPECT_EQ(set_entry(true), "");
    EXPECT_EQ(mode_of(home / ".config"), 0700u);
    EXPECT_EQ(mode_of(autostart_dir()), 0700u);
    EXPECT_EQ(mode_of(entry_path()), 0644u);
}

TEST_F(AutostartTest, ExistingAutostartDirectoryKeepsItsMode)
{
    ::chmod(autostart_dir().c_str(), 0755);
    EXPECT_EQ(set_entry(true), "");
    // 0755 differs from the 0700 a newly made directory gets, so a mode applied to an existing one
    // would show.
    EXPECT_EQ(mode_of(autostart_dir()), 0755u);
}

TEST_F(AutostartTest, EntryFollowsXdgConfigHome)
{
    // This directory does not exist yet, so enabling has to make it as well. The one under .config
    // does exist from SetUp() and must stay without an entry.
    test_support::ScopedEnv config_home("XDG_CONFIG_HOME", (home / "conf").c_str());
    EXPECT_EQ(set_entry(true), "");
    EXPECT_TRUE(file_exists(home / "conf/autostart/nimbrel.desktop"));
    EXPECT_FALSE(file_exists(entry_path()));
    EXPECT_EQ(set_entry(false), "");
    EXPECT_FALSE(file_exists(home / "conf/autostart/nimbrel.desktop"));
}

TEST_F(AutostartTest, WhatIsInTheWayIsReportedWithItsReason)
{
    make_directories(entry_path());
    // The warning names the path that is in the way: here the entry itself, and below, where a
    // plain file stands in place of the directory, that file.
    EXPECT_EQ(set_entry(true), "WARNING: Could not create autostart file: " + entry_path() + ": Is a directory\n");
    EXPECT_TRUE(std::filesystem::is_directory(entry_path()));

    ::rmdir(entry_path().c_str());
    ::rmdir(autostart_dir().c_str());
    write_file(autostart_dir(), "not a directory");
    EXPECT_EQ(set_entry(true), "WARNING: Could not create autostart file: " + autostart_dir() + ": Not a directory\n");
}

// Without HOME, word expansion would reach the account's real home directory.
TEST(AutostartWithoutHome, ReportsAndTouchesNoHomeDirectory)
{
    TempHome restore_afterwards;
    ::unsetenv("HOME");
    const std::string passwd_entry = std::string(::getpwuid(::getuid())->pw_dir) + "/.config/autostart/nimbrel.desktop";
    // Whoever runs the tests may have a real entry there, so the state before and after is
    // compared instead of expecting none.
    bool existed = file_exists(passwd_entry);
    for (bool enable : {true, false}) {
        // A new capture in each round keeps the first round's warning out of the second
        // comparison.
        test_support::LogCapture log;
        set_autostart_entry(enable);
        EXPECT_EQ(log.text(), "WARNING: Could not expand autostart path\n");
    }
    EXPECT_EQ(file_exists(passwd_entry), existed);
}

// The desktop runs the entry: whatever the executable's path holds, the line
// must start that very file with the single option --daemon. (A "%" is left
// to the validator below: GLib looks the program up before it undoes "%%",
// so it skips such an entry however it is written.)
class ExecLineTest : public ::testing::TestWithParam<const char*> {
protected:
    TempHome home;
};

TEST_P(ExecLineTest, DesktopRunsExactlyTheExecutableWithDaemonOption)
{
    const std::string directory = home / GetParam();
    const std::string executable = directory + "/stand-in-program";
    const std::string argv_log = home / "argv.log";
    make_directories(directory);
    // The script writes its own path and its arguments, one to a line, under a temporary name and
    // then renames it. The wait below looks only for the final name, so it can't read a
    // half-written log.
    write_file(executable, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$ARGV_LOG.tmp\" && mv \"$ARGV_LOG.tmp\" \"$ARGV_LOG\"\n");
    ::chmod(executable.c_str(), 0755);
    ::setenv("ARGV_LOG", argv_log.c_str(), 1);

    const std::string entry = home / "nimbrel.desktop";
    write_file(entry, autostart_entry_text(executable));
    auto info = Gio::DesktopAppInfo::create_from_filename(entry);
    // GLib returns no object if it can't read the entry or find the program its Exec line names,
    // so a wrongly quoted path can fail here, before any launch.
    ASSERT_TRUE(info) << read_file(entry);
    EXPECT_TRUE(info->launch(std::vector<Glib::RefPtr<Gio::File>>()));

    // launch() returns without waiting for the script, so the log appears some time later.
    test_support::run_main_loop_until([&] { return file_exists(argv_log); }, 10000);
    // The whole text is compared, so an additional argument would show as another line. This also
    // holds for the path that contains a newline itself.
    EXPECT_EQ(read_file(argv_log), executable + "\n--daemon\n") << read_file(entry);
}

// The values carry characters that a shell or the Exec syntax treats specially; "dollar$HOME", for
// one, would turn into another path if it were expanded. Such texts can't be test names, so the
// cases go by their index, 0 to 11.
INSTANTIATE_TEST_SUITE_P(Paths, ExecLineTest,
                         ::testing::Values("plain", "with space", "dq\"sq'", "back\\slash", "dollar$HOME",
                                           "tick`id`", "semi;pipe|amp&", "lt<gt>", "tilde~hash#",
                                           "paren(star*query?)", "tab\tnewline\nend", "equals=sign"));

TEST(DesktopEntryValidator, AcceptsTheEntryForAPathThatNeedsQuoting)
{
    if (std::system("command -v desktop-file-validate >/dev/null") != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed";
    TempHome home;
    // Neither program has to exist, as the validator looks only at the entry's text. The second
    // path brings together a space, "$", a double quote and "%".
    for (const std::string& executable : {std::string("/usr/bin/nimbrel"), home / "My Apps/$nim\"brel%"}) {
        const std::string entry = home / "nimbrel.desktop";
        write_file(entry, autostart_entry_text(executable));
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0) << read_file(entry);
    }
}

}  // namespace

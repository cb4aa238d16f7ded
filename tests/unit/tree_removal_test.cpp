/*
 * Exercises the deletion of a whole sync folder on real trees in temporary directories. An empty
 * result means success and a string tells what went wrong, so the tests check both the answer and
 * what is left on disk. They cover links, paths that name or contain the home directory, and
 * deletions that fail halfway. Cases that need another root directory, user or mount table run in
 * a child process, so that the test process keeps its own.
 */
#include "core/tree_removal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using test_support::file_exists;
using test_support::make_directories;
using test_support::TempDir;
using test_support::write_file;

namespace {

// A sync folder with a bit of everything a real one holds.
void build_sample_tree(const std::string& root)
{
    // The root itself need not exist beforehand, as it comes into being with the nested folders.
    // The read-only file is no obstacle to deletion: on POSIX systems that depends on write
    // permission for the folder, not for the file.
    make_directories(root + "/Documents/Deep/Deeper");
    make_directories(root + "/Empty");
    write_file(root + "/top.txt", "top");
    write_file(root + "/.hidden", "hidden");
    write_file(root + "/Documents/Deep/Deeper/leaf.txt", "leaf");
    write_file(root + "/read-only.txt", "ro");
    ::chmod((root + "/read-only.txt").c_str(), 0444);
}

// Runs `body` in a child process and answers its exit code; for steps that
// change the process itself (its root directory, its user).
int in_child(const std::function<int()>& body)
{
    // The child leaves through _exit, so it neither returns into the test runner nor runs its exit
    // handlers or flushes its copied output buffers. A child killed by a signal is answered as -1,
    // which no body here returns.
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(TreeRemoval, RemovesNestedTreeCompletely)
{
    TempDir scratch;
    std::string sync = scratch / "OneDrive";
    build_sample_tree(sync);

    // The home directory named here does not exist, and that must not stop the removal.
    EXPECT_EQ(tree_removal::remove_tree(sync, scratch / "home"), std::nullopt);
    EXPECT_FALSE(file_exists(sync));
    EXPECT_TRUE(file_exists(scratch.path()));
}

TEST(TreeRemoval, TrailingSlashesStillRemoveTheFolder)
{
    TempDir scratch;
    std::string sync = scratch / "OneDrive";
    build_sample_tree(sync);

    EXPECT_EQ(tree_removal::remove_tree(sync + "//", std::nullopt), std::nullopt);
    EXPECT_FALSE(file_exists(sync));
}

TEST(TreeRemoval, MissingFolderIsNotAnError)
{
    TempDir scratch;
    EXPECT_EQ(tree_removal::remove_tree(scratch / "never-created", std::nullopt), std::nullopt);
    // An empty path counts as nothing to remove and gives no error.
    EXPECT_EQ(tree_removal::remove_tree("", std::nullopt), std::nullopt);
}

TEST(TreeRemoval, LinksInsideAreRemovedAsLinksAndTargetsSurvive)
{
    TempDir scratch;
    std::string outside = scratch / "outside";
    make_directories(outside + "/sub");
    write_file(outside + "/precious.txt", "keep me");
    write_file(outside + "/sub/also.txt", "keep me too");
    write_file(scratch / "lone-file.txt", "keep");

    std::string sync = scratch / "OneDrive";
    build_sample_tree(sync);
    // Two links lead out of the tree at different depths, one names a single file, one has no
    // target, and one points back to the top of the tree. Following the last would walk in
    // circles, and following the first two would delete files outside.
    fs::create_directory_symlink(outside, sync + "/link-to-dir");
    fs::create_directory_symlink(outside, sync + "/Documents/Deep/nested-link");
    fs::create_symlink(scratch / "lone-file.txt", sync + "/link-to-file");
    fs::create_symlink(scratch / "nowhere", sync + "/dangling");
    fs::create_directory_symlink(sync, sync + "/Documents/loop");

    EXPECT_EQ(tree_removal::remove_tree(sync, std::nullopt), std::nullopt);

    EXPECT_FALSE(file_exists(sync));
    EXPECT_EQ(test_support::read_file(outside + "/precious.txt"), "keep me");
    EXPECT_EQ(test_support::read_file(outside + "/sub/also.txt"), "keep me too");
    EXPECT_EQ(test_support::read_file(scratch / "lone-file.txt"), "keep");
}

TEST(TreeRemoval, LinkInTheFolderPlaceIsRemovedAlone)
{
    TempDir scratch;
    std::string real = scratch / "real";
    build_sample_tree(real);
    std::string sync = scratch / "OneDrive";
    fs::create_directory_symlink(real, sync);

    EXPECT_EQ(tree_removal::remove_tree(sync, std::nullopt), std::nullopt);
    EXPECT_FALSE(file_exists(sync));
    // Only the link goes, even though the path given names it directly and it leads to a full
    // tree.
    EXPECT_TRUE(file_exists(real + "/Documents/Deep/Deeper/leaf.txt"));
}

// Every way the user's sync folder setting may name the home directory or
// something above it; the tree must stay exactly as it was.
TEST(TreeRemoval, RefusesHomeAndWhatContainsIt)
{
    struct Case {
        const char* name;
        // A function rather than a string, because the paths depend on the scratch directory made
        // anew for each case, and one case must also create a link there.
        std::function<std::string(const std::string& scratch, const std::string& home)> sync_dir;
        const char* reason;
    };
    const Case cases[] = {
        {"home itself", [](auto&, auto& home) { return home; }, "it is the home directory"},
        {"home with a trailing slash", [](auto&, auto& home) { return home + "/"; }, "it is the home directory"},
        {"home spelt with dot parts", [](auto&, auto& home) { return home + "/./Documents/.."; },
         "it is the home directory"},
        {"home reached through a link above it",
         [](auto& scratch, auto&) {
             // The link points to its own parent, so alias/users/me is the same directory as
             // users/me although the two strings differ.
             fs::create_directory_symlink(scratch, scratch + "/alias");
             return scratch + "/alias/users/me";
         },
         "it is the home directory"},
        {"the folder holding home", [](auto& scratch, auto&) { return scratch + "/users"; },
         "it contains the home directory"},
        {"two levels above home", [](auto& scratch, auto&) { return scratch; }, "it contains the home directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        std::string home = scratch / "users/me";
        build_sample_tree(home);
        // Called only once the home tree exists, so that the link in the alias case leads to a
        // real home.
        std::string sync = c.sync_dir(scratch.path(), home);

        auto error = tree_removal::remove_tree(sync, home);

        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("refusing to delete"), std::string::npos) << *error;
        EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
        EXPECT_TRUE(file_exists(home + "/Documents/Deep/Deeper/leaf.txt"));
        EXPECT_TRUE(file_exists(home + "/top.txt"));
    }
}

TEST(TreeRemoval, HomeGivenThroughALinkIsStillProtected)
{
    TempDir scratch;
    std::string real_home = scratch / "data/me";
    build_sample_tree(real_home);
    // The reverse of the alias case: here the protected path is the one spelt through a link, so
    // both sides have to be resolved before they are compared.
    fs::create_directory_symlink(real_home, scratch / "home-link");

    auto error = tree_removal::remove_tree(real_home, scratch / "home-link");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("it is the home directory"), std::string::npos) << *error;
    EXPECT_TRUE(file_exists(real_home + "/top.txt"));
}

TEST(TreeRemoval, SiblingOfHomeIsRemoved)
{
    TempDir scratch;
    std::string home = scratch / "users/me";
    build_sample_tree(home);
    // The path "users/me-sync" begins with the text "users/me" without lying inside it or above
    // it, so a plain prefix comparison of the strings would wrongly refuse.
    std::string sync = scratch / "users/me-sync";
    build_sample_tree(sync);

    EXPECT_EQ(tree_removal::remove_tree(sync, home), std::nullopt);
    EXPECT_FALSE(file_exists(sync));
    EXPECT_TRUE(file_exists(home + "/top.txt"));
}

// The root directory is tried inside a chroot, so a fault deletes only the
// scratch tree.
TEST(TreeRemoval, RefusesTheRootDirectory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for chroot";
    TempDir scratch;
    build_sample_tree(scratch.path());

    // The exit code tells the outcomes apart: 0 for the expected refusal, 1 for any other answer,
    // 2 when the chroot itself failed. The parent stays outside and can check the tree by its
    // ordinary paths.
    int code = in_child([&] {
        if (::chroot(scratch.path().c_str()) != 0 || ::chdir("/") != 0)
            return 2;
        auto error = tree_removal::remove_tree("/", std::nullopt);
        return error && error->find("it is the root directory") != std::string::npos ? 0 : 1;
    });

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(file_exists(scratch / "Documents/Deep/Deeper/leaf.txt"));
    EXPECT_TRUE(file_exists(scratch / "top.txt"));
}

// A folder the user may not empty: the error is the system's message, and
// everything else is deleted all the same.
TEST(TreeRemoval, GoesOnPastFailuresAndReportsTheFirst)
{
    TempDir scratch;
    ::chmod(scratch.path().c_str(), 0777);
    std::string sync = scratch / "OneDrive";
    build_sample_tree(sync);
    make_directories(sync + "/Locked");
    write_file(sync + "/Locked/stuck.txt", "stuck");
    // When the test runs as root these folders belong to root, so they are opened to all for the
    // ordinary user to empty. Locked alone stays without write permission: it can be listed and
    // entered, but stuck.txt cannot be unlinked from it.
    for (const char* dir : {"", "/Documents", "/Documents/Deep", "/Documents/Deep/Deeper", "/Empty"})
        ::chmod((sync + dir).c_str(), 0777);
    ::chmod((sync + "/Locked").c_str(), 0555);

    // Root may write anywhere, so the removal runs as an ordinary user.
    int code = in_child([&] {
        // The group is changed first, since a process that has given up root may no longer change
        // it. A run that is not root already has the limits needed and keeps its user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 2;
        auto error = tree_removal::remove_tree(sync, std::nullopt);
        // The whole string is compared. Trying to remove Locked or its parent while they still
        // hold something would fail with a different message, so the first error has to be the one
        // kept.
        return error && *error == "Permission denied" ? 0 : 1;
    });
    ::chmod((sync + "/Locked").c_str(), 0755);

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(file_exists(sync + "/Locked/stuck.txt"));
    EXPECT_FALSE(file_exists(sync + "/Documents"));
    EXPECT_FALSE(file_exists(sync + "/top.txt"));
    EXPECT_FALSE(file_exists(sync + "/Empty"));
}

// The home directory mounted a second time inside the sync folder, the way a
// bind mount or a container setup may put it there: the walk must stop at it
// and still clear everything else. The mount exists only in a private mount
// namespace: the test runs itself again under `unshare --mount`.
TEST(TreeRemoval, HomeMountedInsideTheTreeIsLeftAlone)
{
    // The variable tells the two runs apart. Without it this is the outer run, which builds the
    // trees and starts the inner one; with it this is the inner run, and its value is the scratch
    // directory to work in.
    const char* inside = std::getenv("NIMBREL_TREE_TEST_SCRATCH");
    if (!inside) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a private mount namespace";
        TempDir scratch;
        build_sample_tree(scratch / "home");
        build_sample_tree(scratch / "OneDrive");
        make_directories(scratch / "OneDrive/Mounted/home");
        // Resolved here because inside the shell command /proc/self/exe would name the shell and
        // not this test program.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        // The shell receives the scratch directory as $0 and the test program as $1. Private
        // propagation keeps the mount from showing outside, and && keeps the inner run from
        // starting if the mount fails.
        const std::string command = "unshare --mount --propagation private sh -c 'mount --bind \"$0/home\" "
                                    "\"$0/OneDrive/Mounted/home\" && NIMBREL_TREE_TEST_SCRATCH=\"$0\" exec \"$1\" "
                                    "--gtest_filter=TreeRemoval.HomeMountedInsideTheTreeIsLeftAlone' '" +
                                    scratch.path() + "' '" + self + "'";
        // The status is 0 only if the mount worked and the inner run passed, so failed
        // expectations in there also fail this one.
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_TRUE(file_exists(scratch / "home/Documents/Deep/Deeper/leaf.txt"));
        EXPECT_TRUE(file_exists(scratch / "home/top.txt"));
        return;
    }
    const std::string scratch = inside;
    // The folder passed in is neither home nor above it by path, so the refusal can only come up
    // during the walk, and the message names the mounted path instead of the sync folder.
    auto error = tree_removal::remove_tree(scratch + "/OneDrive", scratch + "/home");

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "refusing to delete " + scratch + "/OneDrive/Mounted/home: it is the home directory");
    EXPECT_TRUE(file_exists(scratch + "/home/top.txt"));
    // Both paths show the same directory through the mount, so a deletion through either would be
    // missed in both.
    EXPECT_TRUE(file_exists(scratch + "/OneDrive/Mounted/home/top.txt"));
    EXPECT_FALSE(file_exists(scratch + "/OneDrive/Documents"));
    EXPECT_FALSE(file_exists(scratch + "/OneDrive/top.txt"));
}

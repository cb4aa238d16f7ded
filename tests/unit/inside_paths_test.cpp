#include "core/inside_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

using test_support::make_directories;
using test_support::TempDir;
using test_support::write_file;

namespace {

// sync/ (the sync folder, also reached through the link home-link), a
// folder and a file in it, links out and in, and a file outside.
class InsidePathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_directories(dir / "sync/a");
        make_directories(dir / "outside");
        make_directories(dir / "sync2");
        write_file(dir / "sync/a/file", "x");
        write_file(dir / "outside/secret", "x");
        ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "sync/link-out").c_str()), 0);
        ASSERT_EQ(::symlink("../../outside/secret", (dir / "sync/a/relative-out").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "sync/a").c_str(), (dir / "sync/link-in").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "sync/gone").c_str(), (dir / "sync/dangling").c_str()), 0);
        ASSERT_EQ(::symlink((dir / "sync").c_str(), (dir / "home-link").c_str()), 0);
    }

    TempDir dir;
};

struct Case {
    const char* path;  // below the test's directory, or absolute when it starts with '!'
    const char* relative;  // nullptr: refused
};

TEST_F(InsidePathsTest, AnswersPathsInsideAndRefusesEveryWayOut)
{
    const Case cases[] = {
        {"sync", ""},
        {"sync/", ""},
        {"sync/a/file", "a/file"},
        {"sync//a/./file", "a/file"},
        {"sync/a/../a/file", "a/file"},
        {"sync/not/yet/there", "not/yet/there"},
        // A link inside that points inside answers for itself; below it,
        // for where it leads.
        {"sync/link-in", "link-in"},
        {"sync/link-in/file", "a/file"},
        // The folder reached through a link of its own.
        {"home-link/a/file", "a/file"},
        {"outside/secret", nullptr},
        {"sync2/x", nullptr},
        {"sync/../outside/secret", nullptr},
        {"sync/a/../../outside", nullptr},
        {"sync/..", nullptr},
        {"sync/link-out", nullptr},
        {"sync/link-out/secret", nullptr},
        {"sync/a/relative-out", nullptr},
        {"sync/dangling", nullptr},
        // Past a missing folder ".." would be guessed: refused.
        {"sync/missing/../../outside/secret", nullptr},
        {"sync/missing/../a/file", nullptr},
        {"!relative/path", nullptr},
        {"!", nullptr},
        {"!/", nullptr},
    };
    InsidePaths inside(dir / "sync");
    ASSERT_TRUE(inside.usable());
    for (const Case& c : cases) {
        const std::string path = c.path[0] == '!' ? std::string(c.path + 1) : dir / c.path;
        const auto relative = inside.relative(path);
        if (c.relative) {
            ASSERT_TRUE(relative.has_value()) << path;
            EXPECT_EQ(*relative, c.relative) << path;
        } else {
            EXPECT_FALSE(relative.has_value()) << path << " gave " << relative.value_or("");
        }
    }
}

// A batch keeps the folders it resolved; the next batch sees a link that
// was pointed elsewhere meanwhile.
TEST_F(InsidePathsTest, EachBatchResolvesAfresh)
{
    InsidePaths before(dir / "sync");
    EXPECT_EQ(before.relative(dir / "sync/link-in/file").value_or("?"), "a/file");
    ASSERT_EQ(::unlink((dir / "sync/link-in").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "sync/link-in").c_str()), 0);
    InsidePaths after(dir / "sync");
    EXPECT_FALSE(after.relative(dir / "sync/link-in/secret").has_value());
}

TEST_F(InsidePathsTest, WithoutAFolderNothingIsInside)
{
    for (const std::string& sync_dir : {std::string(), std::string("relative"), dir / "missing"}) {
        InsidePaths inside(sync_dir);
        EXPECT_FALSE(inside.usable()) << sync_dir;
        EXPECT_FALSE(inside.relative(dir / "sync/a/file").has_value()) << sync_dir;
    }
}

TEST(NormalizeLexically, TakesOutDotsAndSlashes)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b//c/", "/a/b/c"}, {"/a/../..", "/"}, {"a/b/..", "a"}, {"..", "."}, {"", "."}, {"/", "/"},
    };
    for (const auto& [path, normalized] : cases)
        EXPECT_EQ(normalize_lexically(path), normalized) << path;
}

}  // namespace

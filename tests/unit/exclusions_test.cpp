#include "core/exclusions.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using test_support::make_directories;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

namespace {

struct Change {
    std::string relative;
    bool excluded;
};

class ExclusionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        exclusions.signal_changed().connect(
            [this](const std::string& relative, bool excluded) { changes.push_back({relative, excluded}); });
    }
    std::string config() const { return home / ".config/onedrive/config"; }

    TempHome home;
    Exclusions exclusions;
    std::vector<Change> changes;
};

TEST_F(ExclusionsTest, AnEditInTheFileIsAnnounced)
{
    EXPECT_EQ(exclusions.set_excluded("Private", true), "");
    EXPECT_EQ(read_file(config()), "skip_dir = \"/Private\"\n");
    EXPECT_EQ(exclusions.set_excluded("Private", false), "");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].excluded);
    EXPECT_FALSE(changes[1].excluded);
}

// What could not be written is said, and nothing is announced: no restart,
// no "Disabled sync for ..." notification follows a change that did not happen.
TEST_F(ExclusionsTest, AnEditThatCannotBeWrittenIsAFailureAndNothingElse)
{
    // A file standing where the client's directory belongs stops the edit,
    // even for root.
    make_directories(home / ".config");
    write_file(home / ".config/onedrive", "not a directory");
    const std::string error = exclusions.set_excluded("Private", true);
    EXPECT_NE(error, "");
    EXPECT_TRUE(changes.empty());

    // OneDrive holds no name with "*", "?" or bytes that are not UTF-8 (and the
    // wildcards have no literal form in the client's patterns).
    const std::string cases[] = {"", "a|b", "two\nlines", "a*b", "what?", "Caf\xe9", "Docs/Caf\xe9"};
    for (const auto& relative : cases) {
        SCOPED_TRACE(relative);
        EXPECT_NE(exclusions.set_excluded(relative, true), "");
    }
    EXPECT_TRUE(changes.empty());
}

// A name holding the client's expression characters is written escaped, and
// the spelling older versions wrote (the name as it is, a pattern that missed
// the folder) goes when the folder is excluded or included again.
TEST_F(ExclusionsTest, PatternCharactersAreEscapedAndTheOlderSpellingGoes)
{
    make_directories(home / ".config/onedrive");
    write_file(config(), "skip_dir = \"Photos [2019]|Old\"\n");
    EXPECT_EQ(exclusions.set_excluded("Photos [2019]", true), "");
    EXPECT_EQ(read_file(config()), "skip_dir = \"Old|/Photos\\x20\\[2019\\]\"\n");
    EXPECT_EQ(exclusions.set_excluded("Photos [2019]", false), "");
    EXPECT_EQ(read_file(config()), "skip_dir = \"Old\"\n");

    write_file(config(), "skip_dir = \"Photos [2019]|Old\"\n");
    EXPECT_EQ(exclusions.set_excluded("Photos [2019]", false), "");
    EXPECT_EQ(read_file(config()), "skip_dir = \"Old\"\n");
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].relative, "Photos [2019]");
}

}  // namespace

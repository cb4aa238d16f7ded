#include "core/exclusions.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/sync_list.h"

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

namespace {

// A folder deep down: its own rule from the top, and the file as it was
// once it is included again; what is below an excluded folder cannot be
// taken back on its own, and the toggle says so beforehand.
TEST_F(ExclusionsTest, AtAnyDepthTheRuleNamesThatFolderAlone)
{
    make_directories(home / ".config/onedrive");
    const std::string mine = "# mine\r\nskip_file = \"*.tmp\"\r\nskip_dir = \"Private\"\r\n";
    write_file(config(), mine);
    EXPECT_EQ(exclusions.toggle_of("Documents/Old", true).action, Exclusions::Toggle::Action::Exclude);
    EXPECT_EQ(exclusions.set_excluded("Documents/Old", true), "");
    EXPECT_EQ(read_file(config()), "# mine\r\nskip_file = \"*.tmp\"\r\nskip_dir = \"Private|/Documents/Old\"\r\n");

    const Exclusions::Toggle own = exclusions.toggle_of("Documents/Old", true);
    EXPECT_EQ(own.action, Exclusions::Toggle::Action::Include);
    EXPECT_EQ(own.verdict.rule, "/Documents/Old");
    EXPECT_FALSE(own.edits_sync_list);
    const Exclusions::Toggle below = exclusions.toggle_of("Documents/Old/2019", true);
    EXPECT_EQ(below.action, Exclusions::Toggle::Action::None);
    EXPECT_EQ(below.verdict.excluded_path, "Documents/Old");
    EXPECT_NE(exclusions.set_excluded("Documents/Old/2019", false).find("Documents/Old"), std::string::npos);

    // A user's rule that names every folder so is theirs: it stays, and says so.
    EXPECT_NE(exclusions.set_excluded("Projects/Private", false).find("\"Private\""), std::string::npos);
    EXPECT_EQ(exclusions.set_excluded("Documents/Old", false), "");
    EXPECT_EQ(read_file(config()), mine);
    EXPECT_EQ(changes.size(), 2u);
}

// The sync_list edits: a line of the path's own goes, else one is added
// where the client reads it first; every other line, the line ends and an
// unended last line come back unchanged.
TEST(SyncListEdit, ExcludeAndIncludeAgain)
{
    struct Case {
        const char* text;
        const char* path;
        const char* excluded;  // after excluding path; then including gives text back
    };
    const Case cases[] = {
        {"# mine\n/Documents\n", "Documents/Old", "# mine\n!/Documents/Old\n/Documents\n"},
        {"/Documents\r\n/Music\r\n", "Documents/Old", "!/Documents/Old\r\n/Documents\r\n/Music\r\n"},
        {"# only comments\n", "Documents", "# only comments\n"},
        {"/Music\n/Documents/Old", "Documents/Old", "/Music\n"},
        {"!/Tmp\n/*\n", "Photos", "!/Tmp\n!/Photos\n/*\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto excluded = sync_list::edit(c.text, c.path, true, ClientSeries::V2_4);
        EXPECT_EQ(excluded.text, c.excluded);
        const auto included = sync_list::edit(excluded.text, c.path, false, ClientSeries::V2_4);
        if (std::string(c.text) == "/Music\n/Documents/Old")
            EXPECT_EQ(included.text, "/Music\n/Documents/Old\n");  // the line comes back at the end
        else if (std::string(c.text) == "# only comments\n")
            EXPECT_EQ(included.text, "# only comments\n/Documents\n");
        else
            EXPECT_EQ(included.text, c.text);
    }
    for (const char* path : {"a*b", "two\nlines", "Caf\xe9"})
        EXPECT_EQ(sync_list::edit("/x\n", path, true, ClientSeries::V2_5).outcome,
                  client_config::EditOutcome::Unsupported);
    // Below an excluded folder: no line of its own.
    EXPECT_EQ(sync_list::edit("!/Documents\n/*\n", "Documents/Old", false, ClientSeries::V2_4).outcome,
              client_config::EditOutcome::Unchanged);
}

// Where the user keeps a sync_list, the toggle edits it and leaves skip_dir
// alone; a linked list stays a link and keeps its mode.
TEST_F(ExclusionsTest, WithASyncListTheListIsEdited)
{
    make_directories(home / ".config/onedrive");
    make_directories(home / "dotfiles");
    write_file(config(), "skip_dir = \"Private\"\n");
    write_file(home / "dotfiles/sync_list", "# what I sync\n/Documents\n");
    ::chmod((home / "dotfiles/sync_list").c_str(), 0640);
    ASSERT_EQ(::symlink((home / "dotfiles/sync_list").c_str(), (home / ".config/onedrive/sync_list").c_str()), 0);

    EXPECT_TRUE(exclusions.toggle_of("Documents/Old", true).edits_sync_list);
    EXPECT_EQ(exclusions.toggle_of("Music", true).action, Exclusions::Toggle::Action::Include);
    EXPECT_EQ(exclusions.toggle_of("Music/Live", true).action, Exclusions::Toggle::Action::Include);
    EXPECT_EQ(exclusions.set_excluded("Documents/Old", true), "");
    EXPECT_EQ(read_file(home / "dotfiles/sync_list"), "# what I sync\n!/Documents/Old\n/Documents\n");
    EXPECT_EQ(read_file(config()), "skip_dir = \"Private\"\n");
    struct stat st {};
    ASSERT_EQ(::lstat((home / ".config/onedrive/sync_list").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat((home / "dotfiles/sync_list").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(exclusions.set_excluded("Documents/Old", false), "");
    EXPECT_EQ(read_file(home / "dotfiles/sync_list"), "# what I sync\n/Documents\n");
    EXPECT_EQ(changes.size(), 2u);
}

}  // namespace

namespace {

// What the toggle of an entry would do, as every surface offers it: taken
// from the edit it would make, in either mode, for folders and files, and
// said in the words its tooltip and menu show.
TEST(ExclusionsToggle, WhatTheToggleWouldDo)
{
    using Action = Exclusions::Toggle::Action;
    struct Case {
        const char* what;
        const char* config;     // the client's configuration
        const char* sync_list;  // none: no sync_list file
        ClientSeries series;
        const char* relative;
        bool is_folder;
        Action action;
        const char* label;
        const char* says;  // a piece of the description
        const char* also_leaves_out;
    };
    const char* skip = "skip_dir = \"Private|/Documents/Old\"\n";
    const char* list = "!/Documents/Old\n/Documents\n";
    const auto v24 = ClientSeries::V2_4;
    const auto v25 = ClientSeries::V2_5;
    const Case cases[] = {
        {"skip_dir: a synced folder", skip, nullptr, v24, "Documents", true, Action::Exclude, "Exclude from Sync",
         "a skip_dir rule", ""},
        {"skip_dir: its own rule", skip, nullptr, v25, "Documents/Old", true, Action::Include, "Include in Sync",
         "the rule \"/Documents/Old\" goes", ""},
        {"skip_dir: a parent's rule", skip, nullptr, v24, "Documents/Old/2019", true, Action::None,
         "Excluded with Documents/Old", "with the folder Documents/Old", ""},
        {"skip_dir: a file below a parent's rule", skip, nullptr, v24, "Documents/Old/a.txt", false, Action::None,
         "Excluded with Documents/Old", "with the folder Documents/Old", ""},
        {"skip_dir: the user's rule for every folder so named", skip, nullptr, v24, "Projects/Private", true,
         Action::None, "Include in Sync", "\"Private\" leaves out more", ""},
        {"skip_dir: a file, which skip_dir cannot name", skip, nullptr, v24, "Documents/report.odt", false,
         Action::None, "Exclude from Sync", "folders only", ""},
        {"a name OneDrive cannot hold", skip, nullptr, v24, "Documents/a?b", true, Action::None, "Exclude from Sync",
         "does not allow", ""},
        {"sync_list: a named folder", "", list, v24, "Documents", true, Action::Exclude, "Exclude from Sync",
         "a line of the sync_list file will leave out Documents", ""},
        {"sync_list: a file in a named folder", "", list, v24, "Documents/report.odt", false, Action::Exclude,
         "Exclude from Sync", "leave out Documents/report.odt", ""},
        {"sync_list: its own exclusion", "", list, v24, "Documents/Old", true, Action::Include, "Include in Sync",
         "the line \"!/Documents/Old\" goes", ""},
        {"sync_list: left out with a parent's exclusion", "", list, v24, "Documents/Old/2019", true, Action::None,
         "Excluded with Documents/Old", "with the folder Documents/Old", ""},
        {"sync_list: a folder it does not name", "", list, v24, "Photos", true, Action::Include, "Include in Sync",
         "will name Photos", ""},
        {"sync_list: a file whose parent it does not name", "", list, v24, "Photos/2019/img.jpg", false,
         Action::Include, "Include in Sync", "will name Photos/2019/img.jpg", ""},
        {"sync_list: a folder whose parent it does not name", "", list, v25, "Photos/2019", true, Action::Include,
         "Include in Sync", "will name Photos/2019", ""},
        {"sync_list: skip_dir still leaves it out", "skip_dir = \"Private\"\n", list, v24, "Photos/Private", true,
         Action::None, "Include in Sync", "\"Private\" leaves out more", ""},
        {"sync_list in 2.5: the exclusion leaves out its parent too", "", "/Documents\n", v25, "Documents/Old", true,
         Action::Exclude, "Exclude from Sync, with Documents", "leaves out the folder Documents as well", "Documents"},
        {"sync_list in 2.4: the parent stays", "", "/Documents\n", v24, "Documents/Old", true, Action::Exclude,
         "Exclude from Sync", "will leave out Documents/Old", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        make_directories(home / ".config/onedrive");
        write_file(home / ".config/onedrive/config", c.config);
        if (c.sync_list)
            write_file(home / ".config/onedrive/sync_list", c.sync_list);
        Exclusions exclusions;
        exclusions.set_series([series = c.series] { return series; });
        const Exclusions::Toggle toggle = exclusions.toggle_of(c.relative, c.is_folder);
        EXPECT_EQ(toggle.action, c.action);
        EXPECT_EQ(toggle.menu_label(), c.label);
        EXPECT_NE(toggle.description.find(c.says), std::string::npos) << toggle.description;
        EXPECT_EQ(toggle.also_leaves_out, c.also_leaves_out);
        EXPECT_EQ(toggle.edits_sync_list, c.sync_list != nullptr);
        // What the toggle offers is what the edit does.
        if (c.action == Action::None)
            continue;
        const bool exclude = c.action == Action::Exclude;
        EXPECT_EQ(exclusions.set_excluded(c.relative, exclude), "");
        EXPECT_EQ(exclusions.rules().verdict(c.relative, c.is_folder).excluded(), exclude);
    }
}

}  // namespace

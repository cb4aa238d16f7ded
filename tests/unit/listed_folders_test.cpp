// Folders listed at any depth at once, as a window keeps the folders it
// visited: what the client's lines, the failed items of its last pass and
// the disk make of each folder's entries, and of the folders holding them.
#include "core/listed_folders.h"

#include <gtest/gtest.h>
#include <glib/gstdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/folder_entries.h"
#include "support/test_support.h"

namespace {

constexpr EntryState S = EntryState::Synced;
constexpr EntryState U = EntryState::Uploading;
constexpr EntryState D = EntryState::Downloading;
constexpr EntryState F = EntryState::Failed;
constexpr EntryState K = EntryState::Skipped;

std::string text(EntryState state) { return entry_state_message_id(state); }

// A sync folder holding Documents/Projects/2026/{a,b}.txt, Documents/Old,
// Music and notes.txt, listed at the top, in Documents and in 2026.
struct Tree {
    Tree()
    {
        test_support::make_directories(root / "Documents/Projects/2026");
        test_support::make_directories(root / "Documents/Old");
        test_support::make_directories(root / "Music");
        for (const char* file : {"Documents/Projects/2026/a.txt", "Documents/Projects/2026/b.txt", "notes.txt"})
            test_support::write_file(root / file, "x\n");
        for (const char* dir : {"", "Documents", "Documents/Projects/2026"})
            listed[dir] = list(dir);
    }

    std::unique_ptr<FolderEntries> list(const std::string& dir)
    {
        FolderEntries::Sources sources;
        sources.reported = [this](const std::string& relative) {
            ++asked;
            return relative.rfind("Music", 0) == 0 ? K : S;
        };
        sources.sync_asked = [](const std::string&) { return false; };
        sources.load_under_way = [] { return 1u; };
        auto entries = std::make_unique<FolderEntries>(root.path(), dir, std::move(sources));
        EXPECT_TRUE(entries->read(100000));
        entries->signal_entry_changed().connect(
            [this, dir](const std::string& name, EntryState state) { told[dir + ":" + name] = state; });
        folders.add(*entries);
        return entries;
    }

    void feed(const std::string& lines) { folders.take_piece(reader.read(lines)); }

    std::string shown(const std::string& dir, const std::string& name) { return text(listed[dir]->state_of(name)); }

    test_support::TempDir root;
    ListedFolders folders;
    LiveOutputReader reader{root.path()};
    std::map<std::string, std::unique_ptr<FolderEntries>> listed;
    std::map<std::string, EntryState> told;
    int asked = 0;
};

// Each listed folder along the path gets the line: the file itself in its
// folder, the folder holding it everywhere above.
TEST(ListedFolders, ALineDeepDownReachesEveryFolderOnItsWay)
{
    struct Shown {
        const char* dir;
        const char* name;
        EntryState state;
    };
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<Shown> expected;
    };
    const Case cases[] = {
        {"an upload under way",
         {"Uploading: Documents/Projects/2026/a.txt ... 10%\n"},
         {{"", "Documents", U}, {"Documents", "Projects", U}, {"Documents/Projects/2026", "a.txt", U},
          {"Documents/Projects/2026", "b.txt", S}, {"", "notes.txt", S}, {"Documents", "Old", S}}},
        {"the upload done",
         {"Uploading: Documents/Projects/2026/a.txt ... 10%\n",
          "Uploading new file: Documents/Projects/2026/a.txt ... done\n"},
         {{"", "Documents", S}, {"Documents", "Projects", S}, {"Documents/Projects/2026", "a.txt", S}}},
        // One of two transfers inside ends: the folders still transfer.
        {"two uploads, one done",
         {"Uploading: Documents/Projects/2026/a.txt ... 10%\nUploading: Documents/Projects/2026/b.txt ... 10%\n",
          "Uploading new file: Documents/Projects/2026/a.txt ... done\n"},
         {{"", "Documents", U}, {"Documents", "Projects", U}, {"Documents/Projects/2026", "a.txt", S},
          {"Documents/Projects/2026", "b.txt", U}}},
        {"an upload and a download inside",
         {"Downloading: Documents/Old/x.bin ... 3%\nUploading: Documents/Projects/2026/a.txt ... 10%\n"},
         {{"", "Documents", U}, {"Documents", "Old", D}, {"Documents", "Projects", U}}},
        {"a completed pass ends every transfer",
         {"Downloading: Documents/Old/x.bin ... 3%\n", "Sync with Microsoft OneDrive is complete\n"},
         {{"", "Documents", S}, {"Documents", "Old", S}, {"", "Music", K}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        for (const auto& piece : c.pieces)
            tree.feed(piece);
        for (const Shown& e : c.expected)
            EXPECT_EQ(tree.shown(e.dir, e.name), text(e.state)) << e.dir << " : " << e.name;
    }
}

// A line costs as much as its path is deep: the entries of the folders it
// passes are not looked at, and a folder off its way hears nothing.
TEST(ListedFolders, ALineLooksAtNoOtherEntry)
{
    Tree t;
    for (int i = 0; i < 500; ++i)
        test_support::write_file(t.root / ("many-" + std::to_string(i)), "");
    auto top = t.list("");
    auto music = t.list("Music");
    t.told.clear();
    const int asked_before = t.asked;
    t.feed("Uploading: Documents/Projects/2026/a.txt ... 10%\n");
    EXPECT_LE(t.asked - asked_before, 4);
    for (const auto& [key, state] : t.told)
        EXPECT_NE(key.rfind("Music:", 0), 0u) << key;
}

TEST(ListedFolders, FailedItemsShowUntilAPassSyncsThem)
{
    Tree t;
    t.folders.take_failed_items({"Documents/Projects/2026/a.txt"});
    EXPECT_EQ(t.shown("Documents/Projects/2026", "a.txt"), text(F));
    EXPECT_EQ(t.shown("Documents/Projects/2026", "b.txt"), text(S));
    EXPECT_EQ(t.shown("Documents", "Projects"), text(F));
    EXPECT_EQ(t.shown("", "Documents"), text(F));
    EXPECT_EQ(t.shown("", "notes.txt"), text(S));
    // A transfer inside says more about now than the last pass's failure.
    t.feed("Uploading: Documents/Projects/2026/b.txt ... 10%\n");
    EXPECT_EQ(t.shown("", "Documents"), text(U));
    t.feed("Uploading new file: Documents/Projects/2026/b.txt ... done\nSync with Microsoft OneDrive is complete\n");
    EXPECT_EQ(t.shown("", "Documents"), text(F));
    // A folder listed later knows the failure too.
    auto projects = t.list("Documents/Projects");
    EXPECT_EQ(text(projects->state_of("2026")), text(F));

    t.folders.take_failed_items({});
    EXPECT_EQ(t.shown("Documents/Projects/2026", "a.txt"), text(S));
    EXPECT_EQ(t.shown("", "Documents"), text(S));
    EXPECT_EQ(text(projects->state_of("2026")), text(S));
    EXPECT_EQ(t.told["Documents:Projects"], S);
}

// A folder closed goes out of the list; the others keep hearing.
TEST(ListedFolders, AClosedFolderHearsNoMore)
{
    Tree t;
    EXPECT_EQ(t.folders.size(), 3u);
    t.listed.erase("Documents");
    EXPECT_EQ(t.folders.size(), 2u);
    t.feed("Uploading: Documents/Projects/2026/a.txt ... 10%\n");
    EXPECT_EQ(t.shown("", "Documents"), text(U));
    t.folders.take_failed_items({"Documents/Old/x"});
    EXPECT_EQ(t.shown("", "Documents"), text(U));

    // A surface that closes a folder as it is told of a change: the others
    // still hear the rest of the piece, and nothing reaches the closed one.
    t.listed["Documents"] = t.list("Documents");
    t.listed[""]->signal_entry_changed().connect([&t](const std::string&, EntryState) {
        t.listed.erase("Documents/Projects/2026");
    });
    t.feed("Sync with Microsoft OneDrive is complete\nUploading: Documents/Projects/2026/b.txt ... 1%\n");
    EXPECT_EQ(t.listed.count("Documents/Projects/2026"), 0u);
    EXPECT_EQ(t.shown("Documents", "Projects"), text(U));
    EXPECT_EQ(t.folders.size(), 2u);
}

TEST(SummedEntryState, AFolderSumsWhatTheClientSaysOfItsContents)
{
    struct Case {
        EntryState own;
        bool failed_itself;
        ContentNews inside;
        EntryState expected;
    };
    const Case cases[] = {
        {S, false, {}, S},
        {S, false, {1, 0, 0, 0}, U},
        {S, false, {0, 1, 0, 0}, D},
        {S, false, {1, 1, 0, 0}, U},
        {S, false, {0, 0, 0, 2}, F},
        {S, true, {}, F},
        {S, false, {0, 0, 1, 0}, EntryState::Pending},
        {S, false, {0, 1, 0, 1}, D},
        {S, false, {0, 0, 1, 1}, F},
        // Left out: the client says nothing of what is inside.
        {K, false, {1, 0, 0, 1}, K},
        {EntryState::NotSynced, true, {}, EntryState::NotSynced},
        {EntryState::Syncing, false, {0, 0, 0, 1}, EntryState::Syncing},
        {D, false, {1, 0, 0, 0}, D},
        {EntryState::Unknown, false, {}, EntryState::Unknown},
        {EntryState::OnlineOnly, false, {0, 0, 0, 1}, F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(summed_entry_state(c.own, c.failed_itself, c.inside)), text(c.expected))
            << text(c.own) << " " << c.failed_itself << " " << c.inside.uploading << c.inside.downloading
            << c.inside.pending << c.inside.failed;
}

// Entries made, removed and renamed on disk while the folder is listed come
// and go, without the folder being read again.
TEST(FolderEntriesOnDisk, EntriesComeAndGoAsTheDiskChanges)
{
    test_support::TempDir root;
    test_support::make_directories(root / "Documents");
    FolderEntries::Sources sources;
    sources.reported = [](const std::string&) { return S; };
    sources.sync_asked = [](const std::string&) { return false; };
    sources.load_under_way = [] { return 1u; };
    FolderEntries entries(root.path(), "Documents", std::move(sources));
    ASSERT_TRUE(entries.read(10));
    EXPECT_TRUE(entries.listing().empty());
    // Each announced at its place in the listing.
    struct Added {
        std::string name;
        bool is_folder;
    };
    std::vector<Added> added;
    std::vector<std::string> removed;
    entries.signal_entry_added().connect([&](std::size_t index) {
        added.push_back({std::string(entries.listing().name(index)), entries.listing().is_folder(index)});
    });
    entries.signal_entry_removed().connect([&](std::size_t index, const std::string& name) {
        EXPECT_TRUE(index >= entries.listing().size() || entries.listing().name(index) != name);
        removed.push_back(name);
    });

    test_support::write_file(root / "Documents/new.txt", "x\n");
    test_support::make_directories(root / "Documents/Sub");
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return added.size() == 2; }, 10000));
    std::map<std::string, bool> folders;
    for (const auto& entry : added)
        folders[entry.name] = entry.is_folder;
    EXPECT_EQ(folders, (std::map<std::string, bool>{{"new.txt", false}, {"Sub", true}}));
    EXPECT_TRUE(entries.has("new.txt"));
    EXPECT_EQ(entries.relative_path("new.txt"), "Documents/new.txt");
    EXPECT_EQ(text(entries.state_of("new.txt")), text(S));

    ASSERT_EQ(g_rename((root / "Documents/new.txt").c_str(), (root / "Documents/renamed.txt").c_str()), 0);
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return added.size() == 3; }, 10000));
    EXPECT_EQ(added.back().name, "renamed.txt");
    EXPECT_EQ(removed, std::vector<std::string>{"new.txt"});
    ASSERT_EQ(g_remove((root / "Documents/renamed.txt").c_str()), 0);
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return removed.size() == 2; }, 10000));
    EXPECT_FALSE(entries.has("renamed.txt"));
    EXPECT_TRUE(entries.has("Sub"));
}

TEST(FolderEntriesOnDisk, PathsSplitBelowTheFolder)
{
    FolderEntries entries("/sync", "Documents/Projects", {});
    using Split = std::optional<std::pair<std::string, std::string>>;
    EXPECT_EQ(entries.split("Documents/Projects/2026/a.txt"), (Split{{"2026", "a.txt"}}));
    EXPECT_EQ(entries.split("Documents/Projects/x"), (Split{{"x", ""}}));
    EXPECT_EQ(entries.split("Documents/Projects"), std::nullopt);
    EXPECT_EQ(entries.split("Documents/ProjectsX/y"), std::nullopt);
    EXPECT_EQ(entries.split("Other/x"), std::nullopt);
    EXPECT_EQ(entries.full_path("x"), "/sync/Documents/Projects/x");
    FolderEntries top("/sync", "", {});
    EXPECT_EQ(top.split("a/b/c"), (Split{{"a", "b/c"}}));
    EXPECT_EQ(top.relative_path("a"), "a");
}

}  // namespace

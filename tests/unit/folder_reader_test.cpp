// The folder's entries for the list: folders first, byte order, whether the
// folder is read at once or mostly on worker threads, and what a folder that
// cannot be read gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/folder_reader.h"
#include "support/test_support.h"

namespace {

using test_support::run_main_loop_until;

// The "d:" and "f:" marks match those make_entries_in puts on its names, so comparing the two
// lists checks kind, name and order together.
std::vector<std::string> names_of(const EntryTable& entries)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < entries.size(); ++i)
        names.push_back((entries.is_folder(i) ? "d:" : "f:") + std::string(entries.name(i)));
    return names;
}

class FolderReading : public ::testing::Test {
protected:
    // `count` entries, every third a folder, made out of order.
    std::vector<std::string> make_entries(int count) { return make_entries_in(m_dir.path(), count); }

    // Makes the entries on disk and returns the listing a reader should give for them, marked as
    // in names_of. A count of 0 skips the loop, so the modulo never divides by zero.
    static std::vector<std::string> make_entries_in(const std::string& dir, int count)
    {
        std::vector<std::string> folders;
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            // 7919 is prime, so each n below count comes up once unless count is a multiple of it.
            // With count 10 the order is 0, 9, 8, 7 and so on.
            const int n = i * 7919 % count;
            char name[32];
            // In byte order capitals come first: folder "Entry-00003" precedes "entry-00000",
            // which an order that ignores case would turn round.
            std::snprintf(name, sizeof name, "%s-%05d", n % 2 ? "Entry" : "entry", n);
            if (n % 3 == 0) {
                test_support::make_directories(dir + "/" + name);
                folders.push_back(std::string("d:") + name);
            } else {
                test_support::write_file(dir + "/" + name, "x");
                files.push_back(std::string("f:") + name);
            }
        }
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
        folders.insert(folders.end(), files.begin(), files.end());
        return folders;
    }

    test_support::TempDir m_dir;
};

TEST_F(FolderReading, AShortFolderIsReadAtOnceAndALongOneOnWorkerThreads)
{
    // Ten entries under a limit of 11 are finished within start(), while eleven over a limit of 10
    // are left to the worker threads.
    struct Case {
        int entries;
        std::size_t read_at_once;
        bool at_once;
    } cases[] = {{0, 10, true}, {10, 11, true}, {11, 10, false}, {2500, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        test_support::TempDir dir;
        const std::vector<std::string> expected = make_entries_in(dir.path(), c.entries);
        FolderReader reader;
        int done = 0;
        reader.signal_done.connect([&done] { ++done; });
        EXPECT_EQ(reader.start(dir.path(), c.read_at_once), c.at_once);
        EXPECT_EQ(reader.reading(), !c.at_once);
        // The main loop has to turn for a long reading to end; for a short one the condition
        // already holds.
        ASSERT_TRUE(run_main_loop_until([&reader] { return !reader.reading(); }));
        // A folder read at once is told by start() returning true, and signal_done stays silent.
        EXPECT_EQ(done, c.at_once ? 0 : 1);
        EXPECT_TRUE(reader.error().empty());
        EXPECT_EQ(names_of(reader.take_entries()), expected);
    }
}

TEST_F(FolderReading, AFolderThatCannotBeReadGivesItsReasonAndNoEntries)
{
    FolderReader reader;
    // True means that the reading is over, not that it succeeded: error() tells the two apart.
    EXPECT_TRUE(reader.start(m_dir.path() + "/missing", 10));
    EXPECT_FALSE(reader.reading());
    EXPECT_NE(reader.error().find("No such file or directory"), std::string::npos) << reader.error();
    EXPECT_TRUE(reader.take_entries().empty());
}

TEST_F(FolderReading, NamesThatAreNotUtf8AreShownMarked)
{
    // Byte 0xE9 opens a three-byte UTF-8 sequence, and the dot after it cannot continue one, so
    // the name is invalid.
    test_support::write_file(m_dir.path() + "/caf\xe9.txt", "x");
    FolderReader reader;
    ASSERT_TRUE(reader.start(m_dir.path(), 10));
    const EntryTable entries = reader.take_entries();
    ASSERT_EQ(entries.size(), 1u);
    // The name keeps its raw bytes, which still open the file; only the display name is made
    // valid.
    EXPECT_EQ(entries.name(0), "caf\xe9.txt");
    ASSERT_NE(entries.display_name(0), nullptr);
    EXPECT_TRUE(g_utf8_validate(entries.display_name(0), -1, nullptr));
}

// A reader dropped while a batch is out: the batch's answer must not reach
// it (the sanitizer sees any use of the freed reader).
TEST_F(FolderReading, AReaderDroppedMidwayIsNotCalledBack)
{
    make_entries(3000);
    auto reader = std::make_unique<FolderReader>();
    bool called = false;
    reader->signal_done.connect([&called] { called = true; });
    ASSERT_FALSE(reader->start(m_dir.path(), 10));
    // No turn of the main loop has run since start(), so signal_done cannot have been delivered
    // through it yet.
    reader.reset();
    // The condition never holds, so the loop runs to its time limit and a late answer has the
    // chance to arrive.
    run_main_loop_until([] { return false; }, 300);
    EXPECT_FALSE(called);
}

}  // namespace

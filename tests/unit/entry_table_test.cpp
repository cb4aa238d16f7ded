// A folder's entries held compactly: the order the list wants (folders
// first, then byte for byte), names found by search, entries put in and
// taken out at their places, and names kept right as the buffer is packed.
#include "core/entry_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> names_of(const EntryTable& table)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < table.size(); ++i)
        names.push_back((table.is_folder(i) ? "d:" : "f:") + std::string(table.name(i)));
    return names;
}

EntryTable ordered_of(const std::vector<std::pair<std::string, bool>>& entries)
{
    EntryTable read;
    for (const auto& [name, folder] : entries)
        read.append(name, name, folder);
    return read.ordered();
}

TEST(EntryTable, OrdersFoldersFirstThenByteForByte)
{
    EntryTable read;
    read.append("zeta.txt", "zeta.txt", false);
    read.append("beta", "beta", true);
    read.append("Alpha.txt", "Alpha.txt", false);
    read.append("caf\xe9", "caf\xef\xbf\xbd (invalid encoding)", false);
    read.append("Beta", "Beta", true);
    read.append("alpha.txt", "alpha.txt", false);
    read.marks(1).changed_in = 7;
    const EntryTable table = read.ordered();
    EXPECT_EQ(names_of(table), (std::vector<std::string>{"d:Beta", "d:beta", "f:Alpha.txt", "f:alpha.txt",
                                                         "f:caf\xe9", "f:zeta.txt"}));
    // What goes with an entry goes with it: its shown name and its marks.
    EXPECT_STREQ(table.display_name(4), "caf\xef\xbf\xbd (invalid encoding)");
    EXPECT_EQ(table.display_name(3), nullptr);
    EXPECT_EQ(table.marks(1).changed_in, 7u);
    EXPECT_STREQ(table.c_name(5), "zeta.txt");
}

TEST(EntryTable, FindsEachNameWhereverItIs)
{
    const EntryTable table = ordered_of({{"entry 1", true}, {"entry 10", true}, {"entry", false},
                                         {"entry 1.txt", false}, {"entry 2.txt", false}});
    const struct {
        const char* name;
        std::optional<std::size_t> at;
    } cases[] = {
        {"entry 1", 0}, {"entry 10", 1}, {"entry", 2}, {"entry 2.txt", 4},
        // A prefix of a name, a name with more after it, and names around.
        {"entry ", std::nullopt}, {"entry 100", std::nullopt}, {"a", std::nullopt}, {"zz", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.find(c.name), c.at) << c.name;
    EXPECT_EQ(EntryTable().find("entry"), std::nullopt);
}

TEST(EntryTable, PutsInAndTakesOutAtThePlaceOfEach)
{
    EntryTable table = ordered_of({{"b", true}, {"d", true}, {"b.txt", false}, {"d.txt", false}});
    const struct {
        const char* name;
        bool folder;
        std::size_t at;
    } puts[] = {
        {"a", true, 0}, {"c", true, 2}, {"e", true, 4}, {"a.txt", false, 5}, {"c.txt", false, 7},
        {"e.txt", false, 9},
        // Already there: it stays where it is, once.
        {"c", true, 2},
    };
    for (const auto& p : puts)
        EXPECT_EQ(table.insert(p.name, p.name, p.folder), p.at) << p.name;
    EXPECT_EQ(names_of(table), (std::vector<std::string>{"d:a", "d:b", "d:c", "d:d", "d:e", "f:a.txt", "f:b.txt",
                                                         "f:c.txt", "f:d.txt", "f:e.txt"}));
    table.erase(*table.find("e"));
    table.erase(*table.find("a.txt"));
    table.erase(0);
    EXPECT_EQ(names_of(table),
              (std::vector<std::string>{"d:b", "d:c", "d:d", "f:b.txt", "f:c.txt", "f:d.txt", "f:e.txt"}));
    // The folders' part is the shorter by one, the files' search still right.
    EXPECT_EQ(table.find("b.txt"), 3u);
    EXPECT_EQ(table.insert("a", "a", true), 0u);
    EXPECT_EQ(table.insert("0.txt", "0.txt", false), 4u);
}

// Entries taken out leave their names' bytes behind until the buffer is
// packed again; the names left must read the same after.
TEST(EntryTable, NamesStayRightAsTheBufferIsPacked)
{
    EntryTable read;
    std::vector<std::string> kept;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "entry-" + std::to_string(10000 + i) + (i % 2 ? ".txt" : "");
        read.append(name, i == 1999 ? "shown " + name : name, i % 2 == 0);
    }
    EntryTable table = read.ordered();
    for (int i = 0; i < 2000; i += 3)
        table.erase(*table.find("entry-" + std::to_string(10000 + i) + (i % 2 ? ".txt" : "")));
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "entry-" + std::to_string(10000 + i) + (i % 2 ? ".txt" : "");
        const auto at = table.find(name);
        ASSERT_EQ(at.has_value(), i % 3 != 0) << name;
        if (at) {
            EXPECT_EQ(table.name(*at), name);
        }
    }
    EXPECT_STREQ(table.display_name(*table.find("entry-11999.txt")), "shown entry-11999.txt");
    EXPECT_EQ(table.size(), 2000u - 667u);
}

}  // namespace

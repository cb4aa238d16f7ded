// The rule that decides what each entry of a listed folder shows: what a
// piece of the client's live output, a status report and a one-off sync make
// of it, replayed over the orders in which they really arrive, and what the
// entries announce.
#include "core/folder_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glib/gstdio.h>

#include "support/test_support.h"

namespace {

constexpr EntryState K = EntryState::Skipped;
constexpr EntryState S = EntryState::Synced;
constexpr EntryState P = EntryState::Pending;
constexpr EntryState U = EntryState::Uploading;
constexpr EntryState X = EntryState::NotSynced;

const char* const kPass = "Sync with Microsoft OneDrive is complete\n";
const char* const kUpload = "Uploading: Beta/big.iso ... 10%  |  ETA    00:01:00\n";
const char* const kOther = "Uploading: Gamma/big.iso ... 10%  |  ETA    00:01:00\n";

std::string text(EntryState state) { return entry_state_message_id(state); }

// A sync folder on disk and what the rest of the model says of it, set by
// each test: the reports (Pending for any entry not named), the one-off
// syncs under way and the load under way.
class Folder {
public:
    explicit Folder(std::vector<std::string> names = {"Alpha", "Beta", "Gamma"})
    {
        for (const std::string& name : names)
            test_support::make_directories(m_dir / name);
    }

    std::unique_ptr<FolderEntries> list(std::size_t read_at_once = 1000)
    {
        FolderEntries::Sources sources;
        sources.reported = [this](const std::string& relative) {
            ++asked;
            const auto known = reports.find(relative);
            return known == reports.end() ? P : known->second;
        };
        sources.sync_asked = [this](const std::string& full_path) { return syncing.count(full_path) != 0; };
        sources.load_under_way = [this] { return load; };
        auto entries = std::make_unique<FolderEntries>(m_dir.path(), "", std::move(sources));
        entries->signal_entry_changed().connect(
            [this](const std::string& name, EntryState state) { announced.emplace_back(name, state); });
        listed_at_once = entries->read(read_at_once);
        return entries;
    }

    std::string path(const std::string& name) const { return m_dir / name; }

    std::map<std::string, EntryState> reports;
    std::set<std::string> syncing;
    unsigned load = 1;
    int asked = 0;
    bool listed_at_once = false;
    std::vector<std::pair<std::string, EntryState>> announced;

private:
    test_support::TempDir m_dir;
};

// One thing that reaches the entries: a piece of output read while load
// `load` is under way, or the report of load `load` saying `reported`.
struct Event {
    const char* piece;  // null for a report
    unsigned load;
    EntryState reported = EntryState::Unknown;
};

Event piece(const char* text, unsigned load) { return {text, load}; }
Event report(unsigned load, EntryState reported) { return {nullptr, load, reported}; }

struct Case {
    const char* what;
    EntryState shown;
    std::vector<Event> events;
    EntryState expected;
};

TEST(FolderEntries, PiecesAndReportsInTheOrdersTheyCome)
{
    const Case cases[] = {
        // Excluded from the start, included again (load 2 asked after the
        // restart): the restarted client's pass comes before the report.
        {"included again, the pass first", K, {piece(kPass, 2), report(2, P)}, S},
        {"included again, the report first", K, {report(2, P), piece(kPass, 2)}, S},
        {"included again, passes in several loads", K, {piece(kPass, 1), piece(kPass, 2), report(2, P)}, S},
        // A pass before the report was asked is older than the report.
        {"a pass older than the report", K, {piece(kPass, 1), report(2, P)}, P},
        {"still excluded", K, {piece(kPass, 2), report(2, K)}, K},
        {"excluded now, though a pass marked it synced", S, {piece(kPass, 2), report(2, K)}, K},
        // A transfer the live output shows after the report was asked is news.
        {"a transfer newer than the report", P, {piece(kUpload, 2), report(2, P)}, U},
        {"a transfer older than the report", P, {piece(kUpload, 1), report(2, S)}, S},
        {"a piece naming another entry leaves it to the report", P, {piece(kOther, 2), report(2, S)}, S},
        {"a pass after the transfer", P, {piece(kUpload, 2), piece(kPass, 2), report(2, P)}, S},
        // OneDrive cannot hold the name: no pass and no report changes that.
        {"not synced stays so through a pass", X, {piece(kPass, 2), report(2, X)}, X},
        {"not synced, the report first", X, {report(2, X), piece(kPass, 3)}, X},
    };
    for (const Case& c : cases) {
        Folder folder;
        folder.reports["Beta"] = c.shown;
        auto entries = folder.list();
        ASSERT_EQ(text(entries->state_of("Beta")), text(c.shown)) << c.what;
        LiveOutputReader reader(entries->folder());
        for (const Event& e : c.events) {
            folder.load = e.load;
            if (e.piece) {
                entries->take_piece(reader.read(e.piece));
            } else {
                folder.reports["Beta"] = e.reported;
                entries->take_report(e.load);
            }
        }
        EXPECT_EQ(text(entries->state_of("Beta")), text(c.expected)) << c.what;
        // What a surface was told ends where the entry ends.
        EntryState last_told = c.shown;
        for (const auto& [name, state] : folder.announced)
            if (name == "Beta")
                last_told = state;
        EXPECT_EQ(text(last_told), text(c.expected)) << c.what;
    }
}

TEST(FolderEntries, WithoutLiveNewsEveryReportHasItsSay)
{
    for (EntryState reported : {P, S, K, X, EntryState::Unknown, EntryState::OnlineOnly}) {
        Folder folder;
        folder.reports["Beta"] = S;
        auto entries = folder.list();
        entries->state_of("Beta");
        folder.reports["Beta"] = reported;
        entries->take_report(1);
        EXPECT_EQ(text(entries->state_of("Beta")), text(reported));
    }
}

// Only changes are announced, and only for the folder's own entries.
TEST(FolderEntries, AnnouncesEachChangeOnce)
{
    Folder folder;
    auto entries = folder.list();
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        entries->state_of(name);
    LiveOutputReader reader(entries->folder());
    entries->take_piece(reader.read(kUpload));
    entries->take_piece(reader.read(kUpload));
    entries->take_piece(reader.read("Uploading: Elsewhere/x ... 10%\n"));
    EXPECT_EQ(folder.announced, (std::vector<std::pair<std::string, EntryState>>{{"Beta", U}}));

    folder.announced.clear();
    folder.reports["Gamma"] = S;
    folder.load = 2;
    entries->take_report(2);
    // Beta's transfer is older than load 2; Alpha's report says what it
    // shows. Entries come in no particular order.
    std::sort(folder.announced.begin(), folder.announced.end());
    EXPECT_EQ(folder.announced, (std::vector<std::pair<std::string, EntryState>>{{"Beta", P}, {"Gamma", S}}));
    EXPECT_FALSE(entries->has("Elsewhere"));
}

// A one-off sync shows until it ends, whatever the reports say meanwhile; a
// path below an entry, or in another folder, is not one of the entries.
TEST(FolderEntries, AOneOffSyncShowsUntilItEnds)
{
    Folder folder;
    auto entries = folder.list();
    EXPECT_EQ(text(entries->state_of("Beta")), text(P));
    for (const std::string& other : {folder.path("Beta") + "/inner.txt", std::string("/elsewhere/Beta")})
        entries->take_sync_asked(other);
    EXPECT_TRUE(folder.announced.empty());

    folder.syncing.insert(folder.path("Beta"));
    entries->take_sync_asked(folder.path("Beta"));
    EXPECT_EQ(text(entries->state_of("Beta")), text(EntryState::Syncing));
    folder.reports["Beta"] = S;
    entries->take_report(1);
    EXPECT_EQ(text(entries->state_of("Beta")), text(EntryState::Syncing));

    folder.syncing.clear();
    entries->take_report(2);
    EXPECT_EQ(text(entries->state_of("Beta")), text(S));
    // An entry first asked for during the sync starts as syncing too.
    folder.syncing.insert(folder.path("Gamma"));
    EXPECT_EQ(text(entries->state_of("Gamma")), text(EntryState::Syncing));
}

// A long folder is read in the background; the client may complete a pass
// and name entries before the reading ends. The pass covers every entry
// read later but those the client leaves out, and what the client said of
// an entry after the pass stands.
TEST(FolderEntries, APassWhileTheFolderIsRead)
{
    std::vector<std::string> names{"Alpha", "Beta", "Gamma", "Kept", "Bad"};
    for (int i = 0; i < 200; ++i)
        names.push_back("more-" + std::to_string(i));
    Folder folder(names);
    folder.reports["Kept"] = K;
    folder.reports["Bad"] = X;
    bool listed = false;
    auto entries = folder.list(1);
    ASSERT_FALSE(folder.listed_at_once);
    entries->signal_listed().connect([&] { listed = true; });
    ASSERT_TRUE(entries->reading());

    LiveOutputReader reader(entries->folder());
    folder.load = 2;
    // One piece: the pass, then a transfer the client began after it.
    entries->take_piece(reader.read(std::string(kPass) + kUpload));
    entries->take_piece(reader.read("Uploading: Ghost/x ... 10%\n"));
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return listed; }));

    EXPECT_EQ(entries->listing().size(), names.size());
    EXPECT_EQ(text(entries->state_of("Alpha")), text(S));
    EXPECT_EQ(text(entries->state_of("more-7")), text(S));
    EXPECT_EQ(text(entries->state_of("Beta")), text(U));
    EXPECT_EQ(text(entries->state_of("Kept")), text(K));
    EXPECT_EQ(text(entries->state_of("Bad")), text(X));
    // Named while the folder was read, but not in it.
    EXPECT_FALSE(entries->has("Ghost"));

    // Load 2 answers after the client took Kept back in: the pass covered it.
    folder.reports["Kept"] = P;
    entries->take_report(2);
    EXPECT_EQ(text(entries->state_of("Kept")), text(S));
    EXPECT_EQ(text(entries->state_of("Alpha")), text(S));
}

// A long folder is ordered and indexed on a worker thread after it is read:
// entries that go at any point of that (a window closed meanwhile) hear
// nothing more of it, and entries that stay hear of it once.
TEST(FolderEntries, GoingWhileTheFolderIsReadOrIndexed)
{
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("entry-" + std::to_string(i));
    Folder folder(names);
    for (int turns : {0, 1, 2, 4, 8, 16, 64}) {
        SCOPED_TRACE(turns);
        int listed = 0;
        auto going = folder.list(1);
        going->signal_listed().connect([&] { ++listed; });
        for (int turn = 0; turn < turns; ++turn)
            g_main_context_iteration(nullptr, FALSE);
        const bool still_reading = going->reading();
        going.reset();
        // Whatever is under way lands now, on nothing.
        test_support::run_main_loop_until([] { return false; }, 200);
        EXPECT_EQ(listed, still_reading ? 0 : 1);
    }
    int listed = 0;
    auto staying = folder.list(1);
    staying->signal_listed().connect([&] { ++listed; });
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return listed > 0; }));
    test_support::run_main_loop_until([] { return false; }, 100);
    EXPECT_EQ(listed, 1);
    EXPECT_FALSE(staying->reading());
    const EntryTable& listing = staying->listing();
    ASSERT_EQ(listing.size(), names.size());
    for (std::size_t i = 1; i < listing.size(); ++i)
        EXPECT_LT(listing.name(i - 1), listing.name(i));
    EXPECT_TRUE(staying->has("entry-2999"));
}

// Entries made and deleted on disk while a long folder is still read are
// part of the listing it hands over, in their places, and not announced
// before it: no surface has any of the listing yet. What the disk does after
// is announced at the place it takes in the listing.
TEST(FolderEntries, WhatTheDiskDoesWhileTheFolderIsReadIsInTheListing)
{
    std::vector<std::string> names;
    for (int i = 0; i < 4000; ++i)
        names.push_back("entry-" + std::to_string(10000 + i));
    Folder folder(names);
    bool listed = false;
    std::vector<std::string> told_before_listed;
    auto entries = folder.list(1);
    ASSERT_FALSE(folder.listed_at_once);
    entries->signal_listed().connect([&] { listed = true; });
    entries->signal_entry_added().connect([&](std::size_t index) {
        const std::string name(entries->listing().name(index));
        if (!listed)
            told_before_listed.push_back(name);
        EXPECT_EQ(name.rfind("entry-", 0), 0u);
    });
    entries->signal_entry_removed().connect([&](std::size_t, const std::string& name) {
        if (!listed)
            told_before_listed.push_back(name);
    });
    for (int i = 0; i < 30; ++i)
        test_support::make_directories(folder.path("entry-" + std::to_string(10000 + i) + "-made"));
    for (int i = 3900; i < 4000; ++i)
        ASSERT_EQ(g_rmdir(folder.path("entry-" + std::to_string(10000 + i)).c_str()), 0);
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return listed; }));
    EXPECT_TRUE(told_before_listed.empty()) << told_before_listed.front();
    const EntryTable& listing = entries->listing();
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return listing.size() == 3930; }))
        << listing.size() << " entries";
    for (std::size_t i = 1; i < listing.size(); ++i)
        EXPECT_LT(listing.name(i - 1), listing.name(i));
    EXPECT_TRUE(entries->has("entry-10029-made"));
    EXPECT_FALSE(entries->has("entry-13950"));
}

TEST(FolderEntries, AFolderThatCannotBeReadHasNoEntries)
{
    Folder folder;
    FolderEntries entries(folder.path("missing"), "", {});
    EXPECT_TRUE(entries.read(10));
    EXPECT_FALSE(entries.error().empty());
    EXPECT_TRUE(entries.listing().empty());
}

}  // namespace

// The rule that decides, for one entry of the list, what a piece of the
// client's live output and what a status report make of it, replayed over
// the orders in which they really arrive.
#include "core/live_mark.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr EntryState K = EntryState::Skipped;
constexpr EntryState S = EntryState::Synced;
constexpr EntryState P = EntryState::Pending;
constexpr EntryState U = EntryState::Uploading;
constexpr EntryState X = EntryState::NotSynced;

const char* const kPass = "Sync with Microsoft OneDrive is complete\n";
const char* const kUpload = "Uploading: Beta/big.iso ... 10%  |  ETA    00:01:00\n";
const char* const kOther = "Uploading: Gamma/big.iso ... 10%  |  ETA    00:01:00\n";

// One thing that reaches the window: a piece of output read while load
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

EntryState replay(const Case& c)
{
    LiveOutputReader reader("/home/u/OneDrive");
    LiveMark mark;
    EntryState shown = c.shown;
    for (const Event& e : c.events) {
        std::optional<EntryState> next;
        if (e.piece)
            next = mark.take_piece(reader.read(e.piece), "Beta", shown, e.load);
        else
            next = mark.take_report(e.reported, e.load);
        if (next)
            shown = *next;
    }
    return shown;
}

TEST(LiveMark, PiecesAndReportsInTheOrdersTheyCome)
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
    for (const Case& c : cases)
        EXPECT_EQ(entry_state_message_id(replay(c)), std::string(entry_state_message_id(c.expected))) << c.what;
}

TEST(LiveMark, ANewMarkLeavesEveryReportItsSay)
{
    LiveMark mark;
    for (EntryState reported : {P, S, K, X, EntryState::Unknown, EntryState::OnlineOnly})
        EXPECT_EQ(mark.take_report(reported, 1), std::optional<EntryState>(reported));
    EXPECT_FALSE(mark.changed_since(1));
    EXPECT_FALSE(mark.passed_over_since(1));
}

}  // namespace

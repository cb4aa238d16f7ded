// What the trays show for each sync state, and that the look only differs
// when something a user can see differs.
#include "core/tray_look.h"

#include <gtest/gtest.h>

#include <vector>

#include <cstdlib>

namespace {

using Phase = SyncState::Phase;

// 2024-03-05 14:05:00 UTC.
constexpr std::int64_t kPass = 1709647500;

// The other fields keep their defaults, so a test that needs a message, a file or a past pass sets
// it itself.
SyncState state_of(Phase phase)
{
    SyncState state;
    state.phase = phase;
    return state;
}

class TrayLookTest : public ::testing::Test {
protected:
    // The times below are told in UTC; the first time-zone lookup of this
    // process happens after this.
    void SetUp() override { ::setenv("TZ", "UTC", 1); }
};

// Whether the entry can be chosen is the "sync" intent's (intent_guards_test).
TEST_F(TrayLookTest, EveryPhaseHasItsIconStatusAndPauseEntry)
{
    struct Case {
        Phase phase;
        const char* icon;
        const char* status;
        const char* pause_label;
    };
    const Case cases[] = {
        {Phase::UpToDate, "nimbrel-up-to-date", "Active", "Pause Sync"},
        {Phase::Starting, "nimbrel-syncing", "Active", "Pause Sync"},
        {Phase::Syncing, "nimbrel-syncing", "Active", "Pause Sync"},
        {Phase::Paused, "nimbrel-paused", "Active", "Resume Sync"},
        {Phase::Error, "nimbrel-error", "NeedsAttention", "Resume Sync"},
        {Phase::SignedOut, "nimbrel-signed-out", "Active", "Pause Sync"},
        {Phase::Offline, "nimbrel-paused", "Active", "Pause Sync"},
        {Phase::ServiceManaged, "nimbrel-up-to-date", "Active", "Pause Sync"},
        {Phase::OtherClient, "nimbrel-up-to-date", "Active", "Pause Sync"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        const TrayLook look = tray_look(state_of(c.phase), kPass);
        EXPECT_EQ(look.icon_name, c.icon);
        EXPECT_EQ(look.status, c.status);
        EXPECT_EQ(look.pause_label, c.pause_label);
        EXPECT_EQ(look.summary, sync_state_summary(state_of(c.phase)));
    }
}

TEST_F(TrayLookTest, TooltipTellsTheLastPassByTimeTodayAndByDateBefore)
{
    SyncState state = state_of(Phase::UpToDate);
    EXPECT_EQ(tray_look(state, kPass).tooltip_text(), "Up to date") << "no pass yet: one line";

    state.last_pass_unix = kPass;
    EXPECT_EQ(tray_look(state, kPass + 3600).tooltip_text(), "Up to date\nLast sync at 14:05");
    // Just before midnight of the same day, and the next morning.
    EXPECT_EQ(tray_look(state, kPass + 9 * 3600 + 54 * 60).last_pass, "Last sync at 14:05");
    EXPECT_EQ(tray_look(state, kPass + 10 * 3600).last_pass, "Last sync on 2024-03-05 at 14:05");

    state.phase = Phase::Error;
    state.message = "the client exited with code 1";
    EXPECT_EQ(tray_look(state, kPass).tooltip_text(),
              "Sync stopped: the client exited with code 1\nLast sync at 14:05");
    // The client's own words, when it gave any, come with the reason.
    state.client_error = "stand-in failure";
    EXPECT_EQ(tray_look(state, kPass).tooltip_text(),
              "Sync stopped: the client exited with code 1 — stand-in failure\nLast sync at 14:05");
    SyncState other = state;
    other.client_error = "another failure";
    EXPECT_FALSE(same_tray_look(state, other)) << "a new reason is shown";
}

TEST_F(TrayLookTest, ProgressCountsAndOutputDoNotChangeTheLook)
{
    // The two states differ only in items_done and output, neither of which is shown. If they made
    // the looks unequal, a tray comparing looks would see a change at each finished item.
    SyncState a = state_of(Phase::Syncing);
    a.current_item = "Documents/report.odt";
    a.items_done = 1;
    a.items_total = 9;
    SyncState b = a;
    b.items_done = 7;
    b.output = "more output";
    EXPECT_EQ(tray_look(a, kPass), tray_look(b, kPass));
    EXPECT_EQ(tray_look(a, kPass).summary, "Syncing Documents/report.odt");

    b.current_item = "Documents/other.odt";
    EXPECT_NE(tray_look(a, kPass), tray_look(b, kPass)) << "the file being synced is shown";
    // Starting again from a leaves the time of the last pass as the only difference.
    b = a;
    b.last_pass_unix = kPass;
    EXPECT_NE(tray_look(a, kPass), tray_look(b, kPass));
}

// With several accounts the icon is the one that most needs the user.
TEST(TrayLookAccounts, TheWorstStateSpeaksForAll)
{
    struct {
        std::vector<Phase> phases;
        std::size_t worst;
    } cases[] = {
        {{Phase::UpToDate, Phase::Error}, 1},
        {{Phase::Error, Phase::SignedOut}, 0},
        {{Phase::SignedOut, Phase::Offline}, 0},
        {{Phase::UpToDate, Phase::Offline, Phase::Paused}, 1},
        {{Phase::Syncing, Phase::Paused}, 1},
        {{Phase::UpToDate, Phase::Syncing}, 1},
        {{Phase::UpToDate, Phase::ServiceManaged}, 0},  // equally fine: the first
    };
    for (const auto& c : cases) {
        std::vector<TrayAccount> accounts;
        for (std::size_t i = 0; i < c.phases.size(); ++i)
            accounts.push_back({i ? "a" + std::to_string(i) : "", "A" + std::to_string(i), state_of(c.phases[i])});
        SCOPED_TRACE(c.worst);
        EXPECT_EQ(&worst_state(accounts), &accounts[c.worst].state);
        EXPECT_EQ(tray_look(accounts, 0).icon_name, tray_look(accounts[c.worst].state, 0).icon_name);
    }
}

TEST(TrayLookAccounts, EachAccountHasItsLineAndItsOwnActions)
{
    SyncState failed = state_of(Phase::Error);
    failed.message = "the client exited with code 1";
    const std::vector<TrayAccount> accounts{{"", "OneDrive", state_of(Phase::UpToDate)}, {"work", "work", failed}};
    const TrayLook look = tray_look(accounts, 0);
    EXPECT_EQ(look.status, "NeedsAttention");
    ASSERT_EQ(look.accounts.size(), 2u);
    EXPECT_EQ(look.accounts[0].action_suffix, "");
    EXPECT_EQ(look.accounts[0].line, "OneDrive: Up to date");
    EXPECT_EQ(look.accounts[0].pause_label, "Pause Sync");
    EXPECT_EQ(look.accounts[1].action_suffix, ".work");
    EXPECT_EQ(look.accounts[1].pause_label, "Resume Sync");
    EXPECT_EQ(look.tooltip_text(), look.accounts[0].line + "\n" + look.accounts[1].line);
    // One account alone looks as it always did.
    const TrayLook alone = tray_look(std::vector<TrayAccount>{accounts[0]}, 0);
    EXPECT_TRUE(alone.accounts.empty());
    EXPECT_EQ(alone, tray_look(accounts[0].state, 0));
    // A change in the second account's line is a change of the look.
    auto changed = accounts;
    changed[1].state = state_of(Phase::Paused);
    EXPECT_NE(tray_look(changed, 0), look);
}

// The account's space running short asks for attention in every phase, as
// a stop does, and the tooltip says which level; the look changes with it.
TEST_F(TrayLookTest, AQuotaWarningAsksForAttentionAndIsInTheTooltip)
{
    struct Case {
        int level;
        const char* line;
    };
    const Case cases[] = {
        {1, "OneDrive is nearly full"}, {2, "OneDrive is almost out of space"}, {3, "OneDrive is full"}};
    for (Phase phase : {Phase::UpToDate, Phase::Syncing, Phase::Paused, Phase::Error}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(phase)) + " level " + std::to_string(c.level));
            SyncState state = state_of(phase);
            const TrayLook plain = tray_look(state, kPass);
            state.quota_warning = c.level;
            const TrayLook look = tray_look(state, kPass);
            EXPECT_EQ(look.status, "NeedsAttention");
            EXPECT_EQ(look.icon_name, plain.icon_name) << "the icon still says the sync's state";
            EXPECT_EQ(look.tooltip_text(), plain.tooltip_text() + "\n" + c.line);
            EXPECT_FALSE(same_tray_look(state, state_of(phase)));
        }
    }
    EXPECT_EQ(tray_look(state_of(Phase::UpToDate), kPass).status, "Active") << "no warning, no attention";
}

// With several accounts each one's space is its own: the warning is in the
// section and the tooltip line of the account short of space, named, and
// never laid on another account; any account's warning asks for attention,
// whichever account's state is the worst.
TEST(TrayLookAccounts, EachAccountsQuotaWarningNamesItsAccount)
{
    struct Case {
        const char* name;
        int first_level;
        int work_level;
        Phase work_phase;
        std::vector<std::string> tooltip;
    };
    const Case cases[] = {
        {"the further account nearly full", 0, 1, Phase::UpToDate,
         {"OneDrive: Up to date", "work: Up to date", "work: OneDrive is nearly full"}},
        {"the first full, the further one worse off", 3, 0, Phase::Paused,
         {"OneDrive: Up to date", "OneDrive: OneDrive is full", "work: Paused"}},
        {"both short of space", 2, 1, Phase::UpToDate,
         {"OneDrive: Up to date", "OneDrive: OneDrive is almost out of space", "work: Up to date",
          "work: OneDrive is nearly full"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrayAccount> accounts{{"", "OneDrive", state_of(Phase::UpToDate)},
                                          {"work", "work", state_of(c.work_phase)}};
        accounts[0].state.quota_warning = c.first_level;
        accounts[1].state.quota_warning = c.work_level;
        const TrayLook look = tray_look(accounts, 0);
        EXPECT_EQ(look.status, "NeedsAttention");
        EXPECT_EQ(look.quota_warning, "") << "an unnamed warning would say nothing of whose space it is";
        ASSERT_EQ(look.accounts.size(), 2u);
        EXPECT_EQ(look.accounts[0].quota_warning.empty(), c.first_level == 0);
        EXPECT_EQ(look.accounts[1].quota_warning.empty(), c.work_level == 0);
        std::string tooltip;
        for (const auto& line : c.tooltip)
            tooltip += (tooltip.empty() ? "" : "\n") + line;
        EXPECT_EQ(look.tooltip_text(), tooltip);
        // The warning going is a change a tray must show.
        auto recovered = accounts;
        recovered[0].state.quota_warning = recovered[1].state.quota_warning = 0;
        EXPECT_NE(tray_look(recovered, 0), look);
        EXPECT_EQ(tray_look(recovered, 0).status, "Active") << "up to date or paused, nothing asks for the user";
    }
}

}  // namespace

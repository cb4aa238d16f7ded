// Which intents the model allows in which state, decided in one place for
// every surface (the window's menu and switch, both trays, the bus).
#include "core/intent_guards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Phase = SyncState::Phase;
using G = GuardedIntent;

struct Case {
    const char* name;
    IntentFacts facts;
    // Sync, SyncEntry, EditExclusion, OpenEntry, SignIn, RemoveAccount, TakeOverService,
    // AllowDeletion, KeepStopped
    std::vector<bool> enabled;
};

IntentFacts facts(bool token, bool folder, Phase phase, bool entries = false, bool signing_in = false,
                  bool ending = false)
{
    IntentFacts f;
    f.has_token = token;
    f.has_folder = folder;
    f.phase = phase;
    f.entries_syncing = entries;
    f.signing_in = signing_in;
    f.ending = ending;
    return f;
}

// The client refused a big deletion online: an error, waiting for the user.
IntentFacts refused(IntentFacts f)
{
    f.big_delete_stop = true;
    return f;
}

TEST(IntentGuards, EachStateEnablesItsIntents)
{
    const Case cases[] = {
        {"first start", facts(false, false, Phase::Paused), {0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"signing in", facts(false, false, Phase::Paused, false, true), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"signed in, no folder", facts(true, false, Phase::Paused), {0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"paused", facts(true, true, Phase::Paused), {1, 1, 1, 1, 0, 1, 0, 0, 0}},
        {"syncing", facts(true, true, Phase::Syncing), {1, 1, 1, 1, 0, 1, 0, 0, 0}},
        {"stopped with an error", facts(true, true, Phase::Error), {1, 1, 1, 1, 0, 1, 0, 0, 0}},
        {"offline", facts(true, true, Phase::Offline), {1, 1, 1, 1, 0, 1, 0, 0, 0}},
        {"an entry syncs", facts(true, true, Phase::Paused, true), {0, 1, 1, 1, 0, 1, 0, 0, 0}},
        {"the client asks for a sign-in", facts(true, true, Phase::SignedOut), {0, 0, 1, 1, 1, 1, 0, 0, 0}},
        {"re-signing in", facts(true, true, Phase::SignedOut, false, true), {0, 0, 1, 1, 0, 0, 0, 0, 0}},
        {"the token is gone", facts(false, true, Phase::Paused), {0, 0, 1, 1, 1, 1, 0, 0, 0}},
        {"run by the service", facts(true, true, Phase::ServiceManaged), {0, 0, 1, 1, 0, 1, 1, 0, 0}},
        {"run by another client of this account", facts(true, true, Phase::OtherClient), {0, 0, 1, 1, 0, 1, 1, 0, 0}},
        {"stopped before a big deletion", refused(facts(true, true, Phase::Error)), {1, 1, 1, 1, 0, 1, 0, 1, 1}},
        // The entry's one-off sync starts the monitor again after it: no
        // forced run may come between, but keeping sync stopped may.
        {"stopped before a big deletion, an entry syncs", refused(facts(true, true, Phase::Error, true)),
         {0, 1, 1, 1, 0, 1, 0, 0, 1}},
        {"stopped before a big deletion, the token is gone", refused(facts(false, true, Phase::Error)),
         {0, 0, 1, 1, 1, 1, 0, 0, 1}},
        {"quitting after a big deletion was refused", refused(facts(true, true, Phase::Error, false, false, true)),
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"quitting", facts(true, true, Phase::UpToDate, false, false, true), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"quitting while run by the service", facts(true, true, Phase::ServiceManaged, false, false, true),
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const G intents[] = {G::Sync,   G::SyncEntry,     G::EditExclusion,  G::OpenEntry,
                         G::SignIn, G::RemoveAccount, G::TakeOverService, G::AllowDeletion, G::KeepStopped};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> found;
        for (G intent : intents)
            found.push_back(intent_enabled(intent, c.facts));
        EXPECT_EQ(found, c.enabled);
    }
}

}  // namespace

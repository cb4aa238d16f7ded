#include "core/output_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

struct Read {
    int at_ms;
    std::size_t bytes;
    std::size_t asked = 4096;
};

struct PacingCase {
    const char* name;
    std::chrono::milliseconds wait;
    std::vector<Read> reads;
    bool waits_after_last;
};

class Pacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(Pacing, WaitsOnlyAfterAReadThatEmptiedThePipeOfATrickle)
{
    const PacingCase& c = GetParam();
    OutputPacing pacing(c.wait);
    const auto start = OutputPacing::Clock::now();
    bool waits = false;
    for (const Read& read : c.reads)
        waits = pacing.wait_after(read.bytes, read.asked, start + std::chrono::milliseconds(read.at_ms));
    EXPECT_EQ(waits, c.waits_after_last);
    EXPECT_EQ(pacing.wait(), c.wait);
}

// Lines of a client syncing at its own pace are 50-100 bytes; a read of
// all that came in a tenth of a second is about a kilobyte.
INSTANTIATE_TEST_SUITE_P(
    OutputPacing, Pacing,
    ::testing::Values(
        PacingCase{"NoWaitNeverWaits", 0ms, {{0, 60}}, false},
        PacingCase{"TheFirstLineOfATrickleWaits", 100ms, {{0, 60}}, true},
        PacingCase{"ATrickleKeepsWaiting", 100ms, {{0, 60}, {100, 900}, {200, 1100}, {300, 1000}}, true},
        PacingCase{"AFullReadReadsOnAtOnce", 100ms, {{0, 4096}}, false},
        PacingCase{"AFullReadOfASmallerAskReadsOn", 100ms, {{0, 512, 512}}, false},
        // Flat out: the pipe would fill during a wait and hold the client.
        PacingCase{"TheEndOfAFloodReadsOnAtOnce", 100ms,
                   {{0, 4096}, {1, 4096}, {2, 4096}, {3, 4096}, {4, 4096}, {5, 100}}, false},
        PacingCase{"ABurstJustUnderTheTrickleWaits", 100ms, {{0, 4096}, {1, 4096}, {2, 4096}, {3, 4000}}, true},
        PacingCase{"AFloodLongOverIsForgotten", 100ms, {{0, 4096}, {1, 4096}, {2, 4096}, {3, 4096}, {1000, 80}},
                   true},
        PacingCase{"ASteadyStreamAboveTheTrickleNeverWaits", 100ms,
                   {{0, 3000}, {10, 3000}, {20, 3000}, {30, 3000}, {40, 3000}, {50, 3000}, {60, 3000},
                    {70, 3000}, {80, 3000}, {90, 3000}}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace

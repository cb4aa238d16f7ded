/*
 * Checks how an activity event is put before the user: its time as text, which actions it offers,
 * and the full path those actions work on. The functions are called directly with events built by
 * of(), and the expected answers are written out by hand.
 */
#include "core/activity_wording.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <ctime>

namespace {

using Kind = ActivityEvent::Kind;

ActivityEvent of(Kind kind, const std::string& path = {})
{
    // The braces zero the members that are not set below, so no case depends on leftover memory.
    ActivityEvent made{};
    made.kind = kind;
    made.path = path;
    return made;
}

// 2023-11-14 22:13:20 UTC.
constexpr std::int64_t kNow = 1700000000;

TEST(ActivityWording, TimeOfDayTodayAndTheDateBeforeIt)
{
    // The expected texts are UTC times; tzset() makes the C library take up the new zone.
    g_setenv("TZ", "UTC", TRUE);
    tzset();
    EXPECT_EQ(activity_wording::time_text(kNow - 3600, kNow), "21:13");
    // The calendar day decides, not the hours gone by: 22 hours before 22:13 is still 00:13 today,
    // while one hour more crosses midnight and brings the date.
    EXPECT_EQ(activity_wording::time_text(kNow - 22 * 3600, kNow), "00:13");
    EXPECT_EQ(activity_wording::time_text(kNow - 23 * 3600, kNow), "11/13/23 23:13");  // yesterday
    EXPECT_EQ(activity_wording::time_text(kNow - 365 * 86400, kNow), "11/14/22 22:13");  // same day, a year ago
}

TEST(ActivityWording, WhichEventsOfferWhichAction)
{
    struct Case {
        ActivityEvent event;
        bool location, details;
    };
    // A location needs a path, whatever the kind; details are expected only for kinds that report
    // a failure or a needed sign-in, not for a warning.
    const Case cases[] = {
        {of(Kind::Downloaded, "a.txt"), true, false},    {of(Kind::Uploaded, "a.txt"), true, false},
        {of(Kind::DeletedLocally, "a.txt"), true, false}, {of(Kind::DeletedOnline, "a.txt"), true, false},
        {of(Kind::ExclusionChanged, "Private"), true, false},
        {of(Kind::Downloaded), false, false},  // the reader gave no path
        {of(Kind::PassCompleted), false, false},         {of(Kind::Warning), false, false},
        {of(Kind::Error), false, true},                   {of(Kind::RunFailed), false, true},
        {of(Kind::SignInNeeded), false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(activity_wording::offers_location(c.event), c.location) << activity_wording::text(c.event);
        EXPECT_EQ(activity_wording::offers_details(c.event), c.details) << activity_wording::text(c.event);
    }
}

TEST(ActivityWording, FullPathUnderTheSyncFolder)
{
    EXPECT_EQ(activity_wording::full_path(of(Kind::Downloaded, "Docs/a b.odt"), "/home/u/OneDrive"),
              "/home/u/OneDrive/Docs/a b.odt");
    // A path that is already whole must not get the folder put in front a second time.
    EXPECT_EQ(activity_wording::full_path(of(Kind::Downloaded, "/home/u/OneDrive/x"), "/home/u/OneDrive"),
              "/home/u/OneDrive/x");
}

}  // namespace

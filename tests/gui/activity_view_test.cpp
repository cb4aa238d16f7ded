// The activity page fed the way the log feeds it: batches at any rate, shown
// once per frame, newest first, never more rows than the ring; the row's
// actions through its buttons and its context menu, with a real pointer.
#include "ui/activity_view.h"

#include "core/accounts.h"

#include <glib.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui_helpers.h"
#include "support/test_support.h"
#include "ui/program_style.h"

namespace {

using namespace gui_helpers;
using test_support::run_main_loop_until;
using Kind = ActivityEvent::Kind;

constexpr std::int64_t kNow = 1750000000;  // the views' clock: every event is of "today"
const char* const kSyncDir = "/home/user/OneDrive";

// Only the kind is required; the other fields default to empty, zero and kNow. Events made without
// a time therefore tie, and their order on screen comes from the order they are handed in. Details
// has no parameter here: it stays empty unless the test sets it on the returned event.
ActivityEvent make(Kind kind, const std::string& path = {}, const std::string& text = {}, int count = 0,
                   std::int64_t at = kNow)
{
    ActivityEvent made{};
    made.kind = kind;
    made.path = path;
    made.text = text;
    made.count = count;
    made.unix_time = at;
    return made;
}

// One displayed line, its members in the order of model columns 0, 1 and 2, which rows() relies
// on.
struct Row {
    std::string time, icon, text;
};

class ActivityViewTest : public ::testing::Test {
protected:
    // Builds the view with a ring of `capacity` events and a clock that stands still at kNow, then
    // waits until the window is mapped. Every other helper needs this to have run, since m_view is
    // null before it. A failed ASSERT in here only leaves this function, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE to end the test as well.
    void open(std::size_t capacity = 1000)
    {
        m_view = std::make_unique<ActivityView>(kSyncDir, capacity, [] { return kNow; });
        m_window.set_default_size(640, 420);
        m_window.add(*m_view);
        m_window.show_all();
        ASSERT_TRUE(run_main_loop_until([this] { return m_window.get_mapped(); }, 10000));
        // Requests to open a folder are only recorded, so a test can compare the paths in the
        // order they were asked for.
        m_view->signal_open_location.connect([this](const std::string& path) { m_opened.push_back(path); });
    }

    // Waits until every event handed in is on screen.
    bool shown() { return run_main_loop_until([this] { return m_view->pending_count() == 0; }, 10000); }

    Gtk::TreeView& list() { return *find_first<Gtk::TreeView>(*m_view); }

    // Reads the model the tree view displays, not the view's own storage: rows hidden by a filter
    // are missing here while row_count() still counts them. Call shown() first after adding
    // events, or those still pending are missing too.
    std::vector<Row> rows()
    {
        std::vector<Row> found;
        auto model = list().get_model();
        for (const auto& row : model->children()) {
            Glib::ustring time, icon, text;
            // Columns are read by number, so reordering the view's model columns breaks this
            // helper even if the page looks the same.
            row.get_value(0, time);
            row.get_value(1, icon);
            row.get_value(2, text);
            found.push_back({time, icon, text});
        }
        return found;
    }

    std::vector<std::string> texts()
    {
        std::vector<std::string> found;
        for (const Row& row : rows())
            found.push_back(row.text);
        return found;
    }

    // The index counts displayed rows from the top, so 0 is the newest event and every later
    // arrival moves the others down by one.
    void select(int index) { list().get_selection()->select(Gtk::TreeModel::Path(std::to_string(index))); }

    Gtk::Button& button(const std::string& label)
    {
        // Matched by the exact label. The check below is an EXPECT because ASSERT needs a function
        // returning void, and this one returns a reference.
        auto* found = find_first<Gtk::Button>(*m_view, [&label](Gtk::Button& b) { return b.get_label() == label; });
        EXPECT_NE(found, nullptr) << label;
        return *found;
    }

    std::string clipboard()
    {
        // The clipboard answers through a callback that runs from the main loop, so the text is
        // there only after the loop has turned. The placeholder tells "no answer within five
        // seconds" apart from an answer that is empty.
        std::string text = "<nothing>";
        bool done = false;
        Gtk::Clipboard::get()->request_text([&](const Glib::ustring& got) {
            text = got;
            done = true;
        });
        run_main_loop_until([&done] { return done; }, 5000);
        return text;
    }

    // Members are destroyed in reverse order, so the view goes while the window that contains it
    // still exists. Keep the window declared first.
    Gtk::Window m_window;
    std::unique_ptr<ActivityView> m_view;
    std::vector<std::string> m_opened;
};

// Every kind's text and icon, newest on top, with the time of day.
TEST_F(ActivityViewTest, RowsShowEveryKindNewestFirst)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // All sixteen events carry the same time, so this test pins down arrival order: a later batch
    // goes above an earlier one, and within a batch the last element is the newest.
    m_view->add_events({make(Kind::RunStarted), make(Kind::Downloaded, "Documents/report.odt"),
                        make(Kind::Uploaded, "Photos/2025/IMG_0412.jpg"),
                        make(Kind::DeletedLocally, "old.txt"), make(Kind::DeletedOnline, "Archive/2019.zip")});
    // The two counts cover the plural and the singular wording. The two Offline events cover the
    // built-in sentence, used when the event has no text, and the event's own text, which replaces
    // it.
    m_view->add_events({make(Kind::PassCompleted, {}, {}, 12), make(Kind::PassCompleted, {}, {}, 1),
                        make(Kind::ExclusionChanged, "Private"), make(Kind::Resync), make(Kind::SignInNeeded),
                        make(Kind::Offline), make(Kind::Offline, {}, "Cannot connect to Microsoft OneDrive Service")});
    m_view->add_events({make(Kind::Warning, {}, "WARNING: Downgrading all client operations to use HTTP/1.1"),
                        make(Kind::Error, {}, "ERROR: Microsoft OneDrive API returned an error"),
                        make(Kind::RunFailed, {}, {}, 1), make(Kind::RunStopped)});
    EXPECT_GT(m_view->pending_count(), 0u);  // shown at the next frame, not at once
    ASSERT_TRUE(shown());

    // The exact reverse of the order handed in: the n-th event, counted from 0, ends at row 15 -
    // n.
    const std::vector<std::string> expected = {
        "Sync stopped",
        "Sync failed: exit code 1",
        "ERROR: Microsoft OneDrive API returned an error",
        "WARNING: Downgrading all client operations to use HTTP/1.1",
        "Cannot connect to Microsoft OneDrive Service",
        "Offline \u2014 waiting for the network",
        "Sign-in needed",
        "Resync started",
        "Exclusion changed: Private",
        "Sync pass completed: 1 change",
        "Sync pass completed: 12 changes",
        "Deleted online Archive/2019.zip",
        "Deleted locally old.txt",
        "Uploaded Photos/2025/IMG_0412.jpg",
        "Downloaded Documents/report.odt",
        "Sync started",
    };
    EXPECT_EQ(texts(), expected);
    // By that rule row 15 is RunStarted, row 14 the download (event 1), row 13 the upload (event
    // 2) and row 10 the pass with 12 changes (event 5).
    const auto shown_rows = rows();
    EXPECT_EQ(shown_rows.back().icon, "media-playback-start-symbolic");
    EXPECT_EQ(shown_rows[14].icon, "go-down-symbolic");
    EXPECT_EQ(shown_rows[13].icon, "go-up-symbolic");
    EXPECT_EQ(shown_rows[10].icon, "emblem-ok-symbolic");
    EXPECT_EQ(shown_rows[4].icon, "network-offline-symbolic");
    EXPECT_EQ(shown_rows[3].icon, "dialog-warning-symbolic");
    EXPECT_EQ(shown_rows[2].icon, "dialog-error-symbolic");
    // Formatted in the local time zone, as the rows are, so the expectation holds whatever zone
    // the test runs in.
    const std::string time = Glib::DateTime::create_now_local(kNow).format("%H:%M");
    for (const Row& row : shown_rows)
        EXPECT_EQ(row.time, time);
}

// "Failed only" keeps the items a pass could not sync in view, also those
// that arrive while it is on and those of a flood that replaces the list.
TEST_F(ActivityViewTest, FailedOnlyKeepsTheItemsThatDidNotSync)
{
    // The ring is as large as the flood further down, so that flood pushes out everything added
    // before it.
    ASSERT_NO_FATAL_FAILURE(open(8));
    m_view->add_events({make(Kind::Uploaded, "a.txt"), make(Kind::UploadFailed, "Projects/locked.xlsx", "locked"),
                        make(Kind::RunFailed, {}, {}, 1), make(Kind::DownloadFailed, "b.txt")});
    ASSERT_TRUE(shown());
    const std::vector<std::string> all = texts();
    ASSERT_EQ(all.size(), 4u);
    // The expected rows are taken from the unfiltered list instead of being spelled out. Newest
    // first, row 0 is the failed download and row 2 the failed upload. Row 1 is the failed run: it
    // concerns no single item, so the filter hides it.
    const std::vector<std::string> failed = {all[0], all[2]};

    auto* failed_only = find_first<Gtk::CheckButton>(*m_view);
    ASSERT_NE(failed_only, nullptr);
    EXPECT_EQ(failed_only->get_label(), "Failed only");
    // Toggling refilters at once; the texts are read right after it without running the main loop.
    failed_only->set_active(true);
    EXPECT_EQ(texts(), failed);
    EXPECT_EQ(m_view->row_count(), 4u) << "the filter hides rows, it drops none";

    // One event that matches the filter and one that does not: the list grows from two rows to
    // three, with the new failure on top.
    m_view->add_events({make(Kind::Downloaded, "c.txt"), make(Kind::DownloadFailed, "d.txt")});
    ASSERT_TRUE(shown());
    ASSERT_EQ(texts().size(), 3u);
    EXPECT_NE(texts()[0].find("d.txt"), std::string::npos) << texts()[0];

    std::vector<ActivityEvent> flood;
    // n = 0 and n = 4 become failures, the other six uploads succeed. With the filter on, the
    // eight new events therefore show two rows, and none of the older failures remains.
    for (int n = 0; n < 8; ++n)
        flood.push_back(make(n % 4 == 0 ? Kind::UploadFailed : Kind::Uploaded, "f" + std::to_string(n)));
    m_view->add_events(flood);
    ASSERT_TRUE(shown());
    EXPECT_EQ(texts().size(), 2u);

    // Without the filter the whole ring is visible again: eight rows, all from the flood.
    failed_only->set_active(false);
    EXPECT_EQ(texts().size(), 8u);
}

// A flood: many batches per frame, more events than the ring holds, over
// several frames. The list ends with the newest `capacity` events in order.
TEST_F(ActivityViewTest, ListNeverHoldsMoreThanTheRing)
{
    ASSERT_NO_FATAL_FAILURE(open(50));
    // Numbers the files across all batches, so the expected text of any row can be worked out from
    // the final value.
    int next = 0;
    auto batch = [&next](int n) {
        std::vector<ActivityEvent> made;
        for (int i = 0; i < n; ++i, ++next)
            made.push_back(make(Kind::Downloaded, "f" + std::to_string(next)));
        return made;
    };
    // The main loop does not run between these calls, so all 210 events wait for the same frame.
    // The waiting queue is bounded by the capacity as well, which the next check shows: at most 50
    // are kept.
    for (int i = 0; i < 30; ++i)
        m_view->add_events(batch(7));  // 210 in one frame
    EXPECT_LE(m_view->pending_count(), 50u);
    ASSERT_TRUE(shown());
    EXPECT_EQ(m_view->row_count(), 50u);
    // Three events into a full list: the three oldest rows have to leave.
    m_view->add_events(batch(3));
    ASSERT_TRUE(shown());
    // Only the last 50 of these 120 can stay, so no row from before this batch survives it.
    m_view->add_events(batch(120));  // one batch larger than the ring
    ASSERT_TRUE(shown());
    // A single event after the full replacement shows that adding row by row still works from that
    // state.
    m_view->add_events(batch(1));
    ASSERT_TRUE(shown());

    const auto shown_texts = texts();
    ASSERT_EQ(shown_texts.size(), 50u);
    // 210 + 3 + 120 + 1 events were made, so next is 334: the top row is f333 and the bottom one,
    // at i = 49, is f284.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(shown_texts[i], "Downloaded f" + std::to_string(next - 1 - i));
}

// The buttons act on the selected row, and only where the row offers it.
TEST_F(ActivityViewTest, ButtonsOpenTheLocationAndCopyRedactedDetails)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // The text is what the row shows; the details are what Copy Details puts on the clipboard.
    // Here they differ: the details have an extra first line holding a redirect address with a
    // sign-in code in it.
    ActivityEvent error = make(Kind::Error, {}, "ERROR: AADSTS70000: The provided value for 'code' is not valid");
    error.details = "Paste redirect URI here: https://login.microsoftonline.com/common/oauth2/nativeclient?code="
                    "M.C507_BAY.2.U.7c3b1f2e-4a5d-6e7f\nERROR: AADSTS70000: The provided value for 'code' is not valid";
    // Newest first this gives row 0 the online deletion, row 1 the error, row 2 the completed pass
    // and row 3 the download.
    m_view->add_events({make(Kind::Downloaded, "Documents/report.odt"), make(Kind::PassCompleted, {}, {}, 1),
                        error, make(Kind::DeletedOnline, "/elsewhere/abs.txt")});
    ASSERT_TRUE(shown());
    Gtk::Button& open_button = button(ActivityView::open_location_label);
    Gtk::Button& copy_button = button(ActivityView::copy_details_label);
    EXPECT_FALSE(open_button.get_sensitive());  // nothing selected
    EXPECT_FALSE(copy_button.get_sensitive());

    struct Case {
        int row;
        bool location, details;
    };
    // The rows with a path offer the location, also for a file deleted online; the error offers
    // its details; the completed pass offers neither. Both buttons must follow each change of
    // selection, so the order of the cases also switches them on and off again.
    for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false}, Case{3, true, false}}) {
        select(c.row);
        EXPECT_EQ(open_button.get_sensitive(), c.location) << c.row;
        EXPECT_EQ(copy_button.get_sensitive(), c.details) << c.row;
    }

    // A relative path is joined to the sync folder, while a path that is already absolute is
    // passed on as it is.
    select(3);
    open_button.clicked();
    select(0);
    open_button.clicked();
    EXPECT_EQ(m_opened, (std::vector<std::string>{std::string(kSyncDir) + "/Documents/report.odt",
                                                  "/elsewhere/abs.txt"}));

    // Only the value of the code is replaced by [hidden]. The rest of the address, the line break
    // and the second line must come through unchanged, so the copied text stays useful in a
    // report.
    select(1);
    copy_button.clicked();
    EXPECT_EQ(clipboard(), "Paste redirect URI here: https://login.microsoftonline.com/common/oauth2/"
                           "nativeclient?code=[hidden]\nERROR: AADSTS70000: The provided value for 'code' is not "
                           "valid");
}

// A person right-clicks a row and picks from its menu, with the pointer.
TEST_F(ActivityViewTest, ContextMenuOfTheRowUnderThePointer)
{
    ASSERT_NO_FATAL_FAILURE(open());
    m_window.move(0, 0);
    m_view->add_events({make(Kind::Uploaded, "Photos/a.jpg"), make(Kind::RunFailed, {}, {}, 1),
                        make(Kind::RunStarted)});
    ASSERT_TRUE(shown());
    // The condition is never true, so this simply runs the loop for the full 200 ms. The row areas
    // asked for below are meaningful only after the tree view has been laid out.
    run_main_loop_until([] { return false; }, 200);  // laid out

    // Turns a row index into a screen position for the real pointer. The cell's area is relative
    // to the tree's inner window, so it is converted to the widget, then to the top-level window,
    // and the window's origin on screen is added last. Leaving out a step would put the click on
    // another row or on the header. The point is 40 pixels into the third column, at half the
    // row's height; button 3 is the right one.
    auto right_click_row = [this](int index) {
        Gdk::Rectangle area;
        list().get_background_area(Gtk::TreeModel::Path(std::to_string(index)), *list().get_column(2), area);
        int bx = 0, by = 0, ox = 0, oy = 0;
        list().convert_bin_window_to_widget_coords(area.get_x() + 40, area.get_y() + area.get_height() / 2, bx, by);
        int wx = 0, wy = 0;
        list().translate_coordinates(m_window, bx, by, wx, wy);
        m_window.get_window()->get_origin(ox, oy);
        return xdotool("mousemove --sync " + std::to_string(ox + wx) + " " + std::to_string(oy + wy) + " click 3");
    };
    // A popped-up menu lives in a top-level window of its own, not below the view, so it has to be
    // looked for among all top-levels. Only a mapped menu counts. The result is null if none
    // appears within ten seconds.
    auto open_menu = [] {
        Gtk::Menu* menu = nullptr;
        run_main_loop_until([&menu] {
            for (auto* toplevel : Gtk::Window::list_toplevels())
                if (auto* m = dynamic_cast<Gtk::Menu*>(toplevel->get_child()); m && m->get_mapped())
                    menu = m;
            return menu != nullptr;
        }, 10000);
        return menu;
    };
    // Gives null if the menu has no item with exactly this label.
    auto item = [](Gtk::Menu& menu, const char* label) {
        return find_first<Gtk::MenuItem>(menu, [label](Gtk::MenuItem& i) { return i.get_label() == label; });
    };

    // The failed run (row 1): Copy Details only.
    ASSERT_TRUE(right_click_row(1));
    Gtk::Menu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(item(*menu, ActivityView::open_location_label)->get_sensitive());
    ASSERT_TRUE(item(*menu, ActivityView::copy_details_label)->get_sensitive());
    run_main_loop_until([] { return false; }, 300);  // a release at once would close it
    ASSERT_TRUE(click(*item(*menu, ActivityView::copy_details_label)));
    // Wait until the menu is really gone: open_menu() accepts any mapped menu, so one still
    // closing could be taken for the next row's.
    EXPECT_TRUE(run_main_loop_until([menu] { return !menu->get_mapped(); }, 10000));
    // This event was made without details, so the copy falls back to the text of its row.
    EXPECT_EQ(clipboard(), "Sync failed: exit code 1");

    // The upload (row 2): Open File Location.
    ASSERT_TRUE(right_click_row(2));
    menu = open_menu();
    ASSERT_NE(menu, nullptr);
    run_main_loop_until([] { return false; }, 300);
    ASSERT_TRUE(click(*item(*menu, ActivityView::open_location_label)));
    // The click travels through the display server and arrives later as an event, so the signal
    // has to be waited for.
    EXPECT_TRUE(run_main_loop_until([this] { return !m_opened.empty(); }, 10000));
    EXPECT_EQ(m_opened, (std::vector<std::string>{std::string(kSyncDir) + "/Photos/a.jpg"}));

    // A row with neither action opens no menu.
    ASSERT_TRUE(right_click_row(0));
    // That something does not appear cannot be waited for; half a second is the time a menu is
    // given to show up.
    run_main_loop_until([] { return false; }, 500);
    for (auto* toplevel : Gtk::Window::list_toplevels()) {
        // A menu object may exist without being on screen, so the check is for mapped, not for
        // present.
        if (auto* m = dynamic_cast<Gtk::Menu*>(toplevel->get_child())) {
            EXPECT_FALSE(m->get_mapped());
        }
    }
}

}  // namespace

namespace {

// Writes docs/activity-page.png. Not part of the suite's run; make it again,
// from the source tree, with
//   NIMBREL_SCREENSHOT_DIR=$PWD/docs tests/support/sandbox --
//       build/asan/tests/activity_view_test --gtest_filter='*Docs*' --gtest_also_run_disabled_tests
// (one command line).
TEST(ActivityScreenshot, DISABLED_WriteDocsPicture)
{
    // Checked before any window is built, so a missing variable ends the test with a hint.
    const char* out_dir = std::getenv("NIMBREL_SCREENSHOT_DIR");
    ASSERT_NE(out_dir, nullptr) << "set NIMBREL_SCREENSHOT_DIR";
    install_style_sheet();
    apply_gtk_settings();

    const std::int64_t now = kNow;
    Gtk::Window window;
    window.set_title("Nimbrel");
    window.set_border_width(10);
    window.set_default_size(600, 400);
    // The clock is fixed so that the picture comes out the same whenever it is made; all event
    // times are counted back from it.
    ActivityView view(kSyncDir, 1000, [now] { return now; });
    window.add(view);
    window.move(0, 0);
    window.show_all();
    ASSERT_TRUE(run_main_loop_until([&] { return window.get_mapped(); }, 10000));

    // For example at(58) lies 58 * 60 = 3480 seconds before the clock's now.
    auto at = [now](int minutes_ago) { return now - minutes_ago * 60; };
    ActivityEvent error = make(Kind::Error, {}, "ERROR: Microsoft OneDrive API returned an error with the following "
                                                 "message:", 0, at(41));
    view.add_events({make(Kind::RunStarted, {}, {}, 0, at(58)),
                     make(Kind::Warning, {}, "WARNING: Downgrading all client operations to use HTTP/1.1", 0, at(58)),
                     make(Kind::Downloaded, "Documents/Reports/quarterly report.odt", {}, 0, at(57)),
                     make(Kind::Downloaded, "Photos/2025/IMG_0412.jpg", {}, 0, at(57)),
                     make(Kind::Uploaded, "Projects/garden/plan.md", {}, 0, at(56)),
                     make(Kind::DeletedOnline, "Archive/budget-2019.ods", {}, 0, at(56)),
                     make(Kind::PassCompleted, {}, {}, 4, at(56))});
    // Handed in oldest first, continuing from the batch above, so the times on the page fall
    // steadily from top to bottom.
    view.add_events({make(Kind::ExclusionChanged, "Private", {}, 0, at(47)),
                     make(Kind::Offline, {}, "Internet connectivity to Microsoft OneDrive service has been "
                                             "interrupted .. re-trying in the background", 0, at(42)),
                     error, make(Kind::RunFailed, {}, {}, 1, at(41)), make(Kind::RunStarted, {}, {}, 0, at(12)),
                     make(Kind::Resync, {}, {}, 0, at(12)),
                     make(Kind::Uploaded, "Documents/letter to the council.odt", {}, 0, at(3)),
                     make(Kind::DeletedLocally, "Downloads/setup-old.iso", {}, 0, at(2)),
                     make(Kind::PassCompleted, {}, {}, 2, at(2))});
    view.set_header_text("Up to date \u2014 last synced 2 minutes ago");
    ASSERT_TRUE(run_main_loop_until([&] { return view.pending_count() == 0; }, 10000));
    // This batch has nine events and the error is its third, so six newer rows lie above it and
    // its index is 6.
    auto* list = find_first<Gtk::TreeView>(view);
    list->get_selection()->select(Gtk::TreeModel::Path("6"));  // the error, its Copy Details ready
    // Parks the pointer outside the area cropped below, so neither it nor a hover effect gets into
    // the picture.
    ASSERT_TRUE(xdotool("mousemove --sync 1200 780"));
    run_main_loop_until([] { return false; }, 500);
    // Captures the whole screen and keeps its top left corner. This fits only because the window
    // was moved to 0,0; the 620x420 crop leaves 20 pixels around its default size.
    const std::string command = "import -window root -crop 620x420+0+0 '" + std::string(out_dir) + "/activity-page.png'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// The same view following two accounts: the choice between its own and all
// accounts' events shows only while there are several; all of them come
// merged in time order, each line naming its account, new ones of any
// account arrive live, and a removed account's lines go with it.
class AllAccountsViewTest : public ActivityViewTest {
protected:
    // Prepares two accounts on disk before Accounts is built: the default one with its folder, and
    // "work" with its own configuration folder and sync folder. The inner block ends the life of
    // the Settings object before Accounts is created.
    void SetUp() override
    {
        first_folder = home / "OneDrive";
        work_folder = home / "OneDrive - work";
        test_support::make_directories(home / ".config/onedrive-work");
        {
            Settings settings;
            settings.set_sync_dir(first_folder);
            ASSERT_FALSE(settings.add_account({"work", home / ".config/onedrive-work", work_folder}));
        }
        // /bin/false does nothing but exit with a failure, so no real client runs in these tests.
        accounts = std::make_unique<Accounts>("/bin/false");
    }

    void TearDown() override
    {
        // The view follows the accounts, so it has to go first. Left to the destructors the order
        // would be the other way round: this class's members, accounts among them, are destroyed
        // before m_view, which belongs to the base class.
        m_view.reset();
        accounts.reset();
    }

    // Events reach the view in two ways: the own account's through the signal connected here, the
    // other accounts' through follow_accounts(). Nothing logged before this call comes through the
    // signal, so a test has to hand in the own account's earlier events itself.
    void follow()
    {
        ASSERT_NO_FATAL_FAILURE(open());
        // As the window feeds it: the own account's log, into add_events.
        accounts->first().activity().signal_added.connect(sigc::mem_fun(*m_view, &ActivityView::add_events));
        m_view->follow_accounts(*accounts, accounts->first());
    }

    // Valid only while "work" exists; do not call it after the account has been removed.
    SyncModel& work() { return *accounts->find("work"); }
    Gtk::ComboBoxText& choice() { return *find_first<Gtk::ComboBoxText>(*m_view); }
    // The combo box stays in the widget tree even when there is nothing to choose, so its
    // visibility is what tells.
    bool choice_shown() { return choice().is_visible(); }

    test_support::TempHome home;
    std::string first_folder, work_folder;
    std::unique_ptr<Accounts> accounts;
};

TEST_F(AllAccountsViewTest, AllAccountsAreMergedNamedLiveAndLetGo)
{
    // The times of the two accounts interleave, 30, 20 and 10 seconds ago, so a list that merely
    // put one account after the other would fail the merged check below.
    accounts->first().activity().add({make(Kind::Downloaded, "a.txt", {}, 0, kNow - 30),
                                      make(Kind::PassCompleted, {}, {}, 1, kNow - 10)});
    work().activity().add({make(Kind::Uploaded, "b.txt", {}, 0, kNow - 20)});
    ASSERT_NO_FATAL_FAILURE(follow());
    // These two were logged before follow() connected the signal. newest(0) is the latest, so they
    // are passed as 1, then 0, to keep the oldest-first order add_events() works with.
    m_view->add_events(std::vector<ActivityEvent>{accounts->first().activity().newest(1),
                                                  accounts->first().activity().newest(0)});
    ASSERT_TRUE(shown());
    EXPECT_TRUE(choice_shown());
    EXPECT_EQ(choice().get_active_text(), "OneDrive");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Sync pass completed: 1 change", "Downloaded a.txt"}));
    // Another account's events stay out of the own account's view.
    work().activity().add({make(Kind::Downloaded, "c.txt")});
    ASSERT_TRUE(shown());
    EXPECT_EQ(texts(), (std::vector<std::string>{"Sync pass completed: 1 change", "Downloaded a.txt"}));

    // Chosen as a person chooses: the combo's row.
    choice().set_active_id("all");
    ASSERT_TRUE(m_view->showing_all_accounts());
    // By time: c.txt at kNow, then 10, 20 and 30 seconds earlier. c.txt was kept out of the own
    // view but not lost; it appears as soon as all accounts are shown.
    EXPECT_EQ(texts(), (std::vector<std::string>{"work: Downloaded c.txt", "OneDrive: Sync pass completed: 1 change",
                                                 "work: Uploaded b.txt", "OneDrive: Downloaded a.txt"}));

    // Both events carry the time kNow, the same as c.txt. Among equal times the later arrival goes
    // on top, so d.txt stands above the error.
    work().activity().add({make(Kind::Error, {}, "ERROR: work failed")});
    accounts->first().activity().add({make(Kind::Downloaded, "d.txt")});
    ASSERT_TRUE(shown());
    ASSERT_EQ(rows().size(), 6u);
    EXPECT_EQ(texts()[0], "OneDrive: Downloaded d.txt");
    EXPECT_EQ(texts()[1], "work: ERROR: work failed");

    // Each account's file opens in its own folder: the own account's through
    // the window, the way it always did.
    select(0);
    button(_(ActivityView::open_location_label)).clicked();
    EXPECT_EQ(m_opened, std::vector<std::string>{first_folder + "/d.txt"});
    std::vector<std::pair<SyncModel*, std::string>> opened_elsewhere;
    // Keeps the account's address, so the check below can tell that the very same model was passed
    // and not just an equal name.
    m_view->signal_open_account_location.connect([&opened_elsewhere](SyncModel& account, const std::string& path) {
        opened_elsewhere.emplace_back(&account, path);
    });
    // The two live events pushed b.txt from row 2 to row 4; this guards the index before it is
    // selected.
    ASSERT_EQ(texts()[4], "work: Uploaded b.txt");
    select(4);
    button(_(ActivityView::open_location_label)).clicked();
    // Still the one entry from before: another account's file goes out through the account signal
    // only.
    EXPECT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(opened_elsewhere, (std::vector<std::pair<SyncModel*, std::string>>{{&work(), work_folder + "/b.txt"}}));

    bool done = false;
    // Removal finishes later, from the main loop. The wait is for both the callback and the
    // shrunken list of models, because the checks below need the view to have seen the account go.
    accounts->remove("work", false, [&done](const auto&) { done = true; });
    ASSERT_TRUE(run_main_loop_until([&] { return done && accounts->models().size() == 1; }, 30000));
    ASSERT_TRUE(shown());
    // With a single account left the view returns to its own events by itself: the choice
    // disappears and the lines lose their account names.
    EXPECT_FALSE(choice_shown());
    EXPECT_FALSE(m_view->showing_all_accounts());
    EXPECT_EQ(texts(), (std::vector<std::string>{"Downloaded d.txt", "Sync pass completed: 1 change",
                                                 "Downloaded a.txt"}));
}

// One account: the view looks as it did before there were several; a second
// account added later brings the choice.
TEST_F(AllAccountsViewTest, OneAccountShowsNoChoiceUntilASecondComes)
{
    // SetUp() always adds "work", so it is removed again before the view starts to follow, leaving
    // a view that has known one account only.
    bool done = false;
    accounts->remove("work", false, [&done](const auto&) { done = true; });
    ASSERT_TRUE(run_main_loop_until([&] { return done && accounts->models().size() == 1; }, 30000));
    ASSERT_NO_FATAL_FAILURE(follow());
    accounts->first().activity().add({make(Kind::Downloaded, "a.txt")});
    ASSERT_TRUE(shown());
    EXPECT_FALSE(choice_shown());
    EXPECT_EQ(texts(), std::vector<std::string>{"Downloaded a.txt"});
    // Asking from code works even while the choice is hidden, and the lines then carry the
    // account's name.
    m_view->show_all_accounts(true);
    ASSERT_TRUE(shown());
    EXPECT_EQ(texts(), std::vector<std::string>{"OneDrive: Downloaded a.txt"}) << "asked for all, one is all";
    m_view->show_all_accounts(false);

    test_support::make_directories(home / ".config/onedrive-school");
    // The result is false when the account was accepted. The choice has to appear at once: it is
    // checked before the main loop runs again.
    ASSERT_FALSE(accounts->add({"school", home / ".config/onedrive-school", home / "OneDrive - school"}));
    EXPECT_TRUE(choice_shown());
    m_view->show_all_accounts(true);
    // Both events have the time kNow, so the one that arrived last, from the new account, comes
    // first.
    accounts->find("school")->activity().add({make(Kind::Uploaded, "s.txt")});
    ASSERT_TRUE(shown());
    EXPECT_EQ(texts(), (std::vector<std::string>{"school: Uploaded s.txt", "OneDrive: Downloaded a.txt"}));
}

}  // namespace

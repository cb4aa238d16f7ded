// Writes the pictures of the main window kept in docs/. Not part of the
// suite's run; make them again, from the source tree, with
//   NIMBREL_SCREENSHOT_DIR=$PWD/docs tests/support/sandbox --
//       build/asan/tests/main_window_screenshots_test --gtest_also_run_disabled_tests
// (one command line).
#include "ui/main_window.h"
#include "gui/list_rows.h"
#include "gui/window_under_test.h"

#include <gtkmm/listbox.h>
#include <gtkmm/switch.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "gui_helpers.h"
#include "support/standin_client.h"
#include "support/test_support.h"
#include "gui/list_rows.h"
#include "ui/program_style.h"

namespace {

using namespace gui_helpers;
using test_support::run_main_loop_until;

// A null `state` marks an entry whose row the test does not set directly: Documents and Photos get
// theirs from the client output fed in later.
struct Entry {
    const char* name;
    bool folder;
    const char* state;
};

// One entry per state a row can show; the live ones come from client output.
const Entry kEntries[] = {
    {"Documents", true, nullptr},      {"Music", true, "Synced"},         {"Photos", true, nullptr},
    {"Private", true, "Skipped"},      {"Projects", true, "Pending"},     {"Shared", true, "Online-only"},
    {"budget-2025.ods", false, "Synced"}, {"notes.txt", false, "Unknown"},
};

// The condition is never true, so the main loop runs for the full `ms`; timers and redraws go on
// meanwhile, which a plain sleep would hold up.
void pause(int ms)
{
    run_main_loop_until([] { return false; }, ms);
}

TEST(Screenshots, DISABLED_WriteDocsPictures)
{
    const char* out_dir = std::getenv("NIMBREL_SCREENSHOT_DIR");
    ASSERT_NE(out_dir, nullptr) << "set NIMBREL_SCREENSHOT_DIR";
    install_style_sheet();
    apply_gtk_settings();

    test_support::TempDir home_parent;
    const std::string sync_dir = home_parent / "OneDrive";
    for (const auto& entry : kEntries) {
        if (entry.folder)
            test_support::make_directories(sync_dir + "/" + entry.name);
        else
            test_support::write_file(sync_dir + "/" + entry.name, "x\n");
    }
    // A client that runs quietly, so the pictures show sync switched on.
    test_support::StandinClient client;
    client.scenario(R"([{"wait": true}])");
    auto window = std::make_unique<gui_helpers::WindowUnderTest>(sync_dir, client.directory() + "/onedrive-cli");
    window->move(0, 0);
    window->show();
    ASSERT_TRUE(run_main_loop_until([&] { return window->get_mapped(); }, 10000));
    pause(2500);  // the first status refresh has come and gone

    for (const auto& entry : kEntries) {
        if (!entry.state)
            continue;
        const std::string path = sync_dir + "/" + entry.name;
        auto row = gui_helpers::list_row(*window, path);
        ASSERT_TRUE(row) << entry.name;
        // As the client would say it: the entries decide, the row shows.
        gui_helpers::file_list_page(*window)->shown_view().entries().take_path_state(
            row->entry_name(), "", *entry_state_from_text(entry.state));
    }
    SyncSupervisor& supervisor = window->sync_model().supervisor();
    supervisor.start(sync_dir);
    ASSERT_TRUE(run_main_loop_until([&] { return supervisor.running(); }, 10000));
    window->sync_model().supervisor().read_output_for("Downloading file: Photos/2025/IMG_0412.jpg ... 40%\n"
                                 "Uploading modified file: Documents/Reports/quarterly report.odt ... 75%\n");
    ASSERT_TRUE(xdotool("mousemove --sync 1200 780"));
    pause(500);
    ASSERT_TRUE(xdotool("mousemove --sync 1200 781"));
    pause(300);
    ASSERT_EQ(std::system(("import -window root -crop 600x400+0+0 '" + std::string(out_dir) + "/main-window.png'").c_str()), 0);

    auto* settings = find_first<Gtk::MenuItem>(*window, [](Gtk::MenuItem& item) {
        return dynamic_cast<Gtk::Image*>(item.get_child()) != nullptr;
    });
    ASSERT_NE(settings, nullptr);
    auto switches = find_all<Gtk::Switch>(*settings->get_submenu());
    ASSERT_EQ(switches.size(), 3u);
    switches[1]->set_active(true);  // start on login, then off again: "OFF"
    switches[1]->set_active(false);
    switches[2]->set_active(true);
    ASSERT_TRUE(click(*settings));
    ASSERT_TRUE(run_main_loop_until([&] { return settings->get_submenu()->get_mapped(); }, 10000));
    pause(600);
    ASSERT_EQ(std::system(("import -window root -crop 600x400+0+0 '" + std::string(out_dir) + "/settings-menu.png'").c_str()), 0);
}

}  // namespace

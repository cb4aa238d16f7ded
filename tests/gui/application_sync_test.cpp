// What the application shows of the sync run: the error dialog of a failed
// run, one at a time, and the switch without a folder. The run itself is the
// supervisor's, tested as a model of its own (tests/model).
#include "ui/application.h"

#include "support/big_delete_lines.h"
#include "support/standin_client.h"
#include "ui/big_delete_window.h"
#include "ui/resync_question.h"
#include "support/test_support.h"
#include "support/log_capture.h"

#include <gtkmm/messagedialog.h>
#include <gtest/gtest.h>

#include <unistd.h>

using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::TempHome;

namespace {

class ApplicationSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = m_home / "OneDrive";
        test_support::make_directories(m_folder);
        test_support::make_directories(m_home / ".config/nimbrel");
        // The client has a record of the folder: a resync asks first.
        test_support::make_directories(m_home / ".config/onedrive");
        test_support::write_file(m_home / ".config/onedrive/items.sqlite3", "");
        // Daemon mode and unregistered: no window of the program is created
        // but the dialogs, and every test gets an application of its own
        // reading its own HOME.
        m_app = Application::create();
        m_app->set_daemon_mode(true);
        // Made as the program's start makes it. With no tray and no
        // notifications, a failure shows itself as a window.
        m_app->model().settings().set_notifications_enabled(false);
    }

    void TearDown() override
    {
        m_app->model().supervisor().stop();
        run_main_loop_until([this] { return !m_app->model().supervisor().busy(); }, 10000);
        m_client.kill_all();
        for (auto* window : Gtk::Window::list_toplevels())
            window->hide();
        run_main_loop_until([] { return false; }, 50);
        m_app.reset();
    }

    static BigDeleteWindow* big_delete_window()
    {
        for (auto* window : Gtk::Window::list_toplevels())
            if (auto* found = dynamic_cast<BigDeleteWindow*>(window); found && found->get_visible())
                return found;
        return nullptr;
    }

    static bool main_window_shown()
    {
        for (auto* window : Gtk::Window::list_toplevels())
            if (window->get_visible() && !dynamic_cast<Gtk::MessageDialog*>(window) &&
                !dynamic_cast<BigDeleteWindow*>(window))
                return true;
        return false;
    }

    // Hidden dialogs are skipped, so one that was answered no longer counts even if its object
    // still exists.
    static std::vector<Gtk::MessageDialog*> open_dialogs()
    {
        std::vector<Gtk::MessageDialog*> found;
        for (auto* window : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            if (dialog && dialog->get_visible())
                found.push_back(dialog);
        }
        return found;
    }

    bool wait_for(const std::function<bool()>& done, int timeout_ms = 30000)
    {
        return run_main_loop_until(done, timeout_ms);
    }

    TempHome m_home;
    StandinClient m_client;
    std::string m_folder;
    Glib::RefPtr<Application> m_app;
};

TEST_F(ApplicationSync, SwitchingOnWithoutAFolderDoesNothing)
{
    m_client.scenario(R"([{"wait": true}])");
    auto settings = [&] {
        std::string path = m_home / ".config/nimbrel/config";
        return test_support::file_exists(path) ? test_support::read_file(path) : std::string();
    };
    std::string before = settings();
    m_app->model().intents().activate(Intents::sync);
    run_main_loop_until([] { return false; }, 300);
    EXPECT_FALSE(m_app->model().supervisor().running());
    EXPECT_TRUE(m_client.starts().empty());
    EXPECT_EQ(settings(), before);
}

TEST_F(ApplicationSync, ASecondFailureWhileTheDialogIsOpenOpensNoSecondDialog)
{
    m_client.scenario(R"([{"print": "ERROR: <b>first</b> & co\n"}, {"exit": 1}])");
    test_support::LogCapture err;
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return open_dialogs().size() == 1; }));
    EXPECT_EQ(err.count("WARNING: Sync process exited with code 1"), 1);
    std::string text = Glib::ustring(open_dialogs()[0]->property_secondary_text()).raw();
    EXPECT_NE(text.find("<b>Exit Code:</b> 1\n<b>Output:</b>\nERROR: &lt;b&gt;first&lt;/b&gt; &amp; co"),
              std::string::npos)
        << text;

    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return err.count("WARNING: Sync process exited with code 1") == 2; }));
    run_main_loop_until([] { return false; }, 300);
    EXPECT_EQ(open_dialogs().size(), 1u);

    // Answered, it goes; the next failure is shown again.
    open_dialogs()[0]->response(Gtk::RESPONSE_OK);
    ASSERT_TRUE(wait_for([&] { return open_dialogs().empty(); }));
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return open_dialogs().size() == 1; }));
    EXPECT_EQ(err.count("WARNING: Sync process exited with code 1"), 3);
}

TEST_F(ApplicationSync, ALongRunsDialogShowsItsLastLines)
{
    // The repeated line is 31 bytes, so 40000 of them make 1,240,000 bytes, far above the 8192 the
    // dialog text must stay under.
    m_client.scenario(R"([{"repeat": "Uploading new file: a ... done\n", "count": 40000},
                          {"print": "ERROR: the very last words\n"}, {"exit": 3}])");
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return open_dialogs().size() == 1; }, 60000));
    std::string text = Glib::ustring(open_dialogs()[0]->property_secondary_text()).raw();
    EXPECT_LT(text.size(), 8192u);
    // The omission mark is followed by a whole line, so the cut falls at a line start.
    EXPECT_NE(text.find("<b>Output:</b>\n...\nUploading new file: a ... done\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: the very last words\n"), std::string::npos);
}

// ---- no window out of nowhere

// What explains the stop: the error dialog, the big-delete window, or the
// question before a resync.
enum class Explained { Dialog, BigDelete, Resync };

struct UnaskedCase {
    const char* name;
    std::string steps;
    Explained by;
};

ResyncQuestion* resync_question()
{
    for (auto* window : Gtk::Window::list_toplevels())
        if (auto* found = dynamic_cast<ResyncQuestion*>(window); found && found->get_visible())
            return found;
    return nullptr;
}

std::string stop_steps(const char* output, int code)
{
    return "[{\"print\": " + test_support::json_string(output) + "}, {\"exit\": " + std::to_string(code) + "}]";
}

class ApplicationUnasked : public ApplicationSync, public ::testing::WithParamInterface<UnaskedCase> {
protected:
    bool explained() const
    {
        switch (GetParam().by) {
        case Explained::BigDelete:
            return big_delete_window() != nullptr;
        case Explained::Resync:
            return resync_question() != nullptr;
        case Explained::Dialog:
            break;
        }
        return open_dialogs().size() == 1 && !resync_question();
    }
    bool stopped() { return m_app->model().supervisor().state().phase == SyncState::Phase::Error; }
};

// The main window is hidden (a daemon start, no tray here): a notification
// tells, and its "Show" opens the window with the explanation.
TEST_P(ApplicationUnasked, WhileTheWindowIsHiddenTheNotificationsShowLeadsToIt)
{
    m_app->model().settings().set_notifications_enabled(true);
    m_client.scenario(GetParam().steps);
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return stopped(); }));
    run_main_loop_until([] { return false; }, 300);
    EXPECT_TRUE(open_dialogs().empty());
    EXPECT_EQ(big_delete_window(), nullptr);
    EXPECT_FALSE(main_window_shown());

    m_app->model().intents().activate(Intents::show_error);
    ASSERT_TRUE(wait_for([&] { return explained(); }, 5000));
    EXPECT_TRUE(main_window_shown());
}

// Nothing else would tell: the explanation shows itself, as it always has.
TEST_P(ApplicationUnasked, WithNoTrayAndNoNotificationsItShowsItself)
{
    m_client.scenario(GetParam().steps);
    m_app->on_sync_started(m_folder);
    ASSERT_TRUE(wait_for([&] { return explained(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ApplicationUnasked,
    ::testing::Values(UnaskedCase{"Failure", R"([{"print": "ERROR: something\n"}, {"exit": 1}])", Explained::Dialog},
                      UnaskedCase{"BigDeleteNewer", stop_steps(big_delete_lines::stop_25, 1), Explained::BigDelete},
                      UnaskedCase{"BigDeleteOlder", stop_steps(big_delete_lines::stop_24, 255), Explained::BigDelete},
                      UnaskedCase{"ResyncNewer",
                                  stop_steps("An application configuration change has been detected where a "
                                             "--resync is required\n",
                                             78),
                                  Explained::Resync},
                      UnaskedCase{"ResyncOlder",
                                  stop_steps("An application cache state issue has been detected where a --resync "
                                             "is required\n",
                                             126),
                                  Explained::Resync}),
    [](const auto& info) { return info.param.name; });

}  // namespace

// Every account's own windows of trouble, with two stand-in clients: a
// further account's refusal to delete and its failed sign-in show its own
// windows, named, while the first account's show none; its windows go with
// the account; and a further account's failed sign-in ends nothing but
// itself, unless the add-account window speaks for it.
#include "ui/account_alerts.h"

#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

#include "core/accounts.h"
#include "support/big_delete_lines.h"
#include "support/standin_client.h"
#include "support/test_support.h"
#include "ui/front_window.h"
#include "ui/sign_in_windows.h"

using test_support::json_string;
using test_support::make_directories;
using test_support::run_main_loop_until;
using test_support::StandinClient;
using test_support::TempHome;
using test_support::write_file;

namespace {

constexpr const char* work_title = "Sync stopped \u2014 work";

// The program's visible windows' titles.
std::vector<std::string> shown_titles()
{
    std::vector<std::string> titles;
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (window->get_visible())
            titles.push_back(window->get_title());
    return titles;
}

bool shown(const std::string& title)
{
    for (const auto& each : shown_titles())
        if (each == title)
            return true;
    return false;
}

Gtk::MessageDialog* shown_dialog(const std::string& title)
{
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            dialog && dialog->get_visible() && dialog->get_title() == title)
            return dialog;
    return nullptr;
}

class AccountAlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One application for the whole run: gtkmm makes it once.
        static Glib::RefPtr<Gtk::Application> app = [] {
            auto made = Gtk::Application::create("org.nimbrel.AccountAlertsTest", Gio::APPLICATION_NON_UNIQUE);
            made->register_application();
            return made;
        }();
        front = std::make_unique<FrontWindow>(*app.get());
        work_config = home / ".config/onedrive-work";
        for (const auto& config : {home / ".config/onedrive", work_config}) {
            make_directories(config);
            write_file(config + "/refresh_token", "token of " + config);
            write_file(config + "/items.sqlite3", "");
        }
        make_directories(home / "OneDrive");
        make_directories(home / "OneDrive - work");
        Settings settings;
        settings.set_sync_dir(home / "OneDrive");
        ASSERT_FALSE(settings.add_account({"work", work_config, home / "OneDrive - work"}));
        main_window.set_title("main");
        // The program's window, as every one of its windows is.
        app->add_window(main_window);
        main_window.show();
    }

    void make_accounts()
    {
        accounts = std::make_unique<Accounts>();
        alerts = std::make_unique<AccountAlerts>(
            *accounts, *front, [this]() -> Gtk::Window* { return &main_window; }, [] { return false; },
            [this](const std::string& name) { return name == adding; });
        for (const auto& model : accounts->models())
            alerts->add(*model);
        accounts->signal_removing().connect([this](SyncModel& model) { alerts->remove(model.account_name()); });
    }

    void TearDown() override
    {
        for (Gtk::Window* window : Gtk::Window::list_toplevels())
            window->hide();
        alerts.reset();
        if (accounts) {
            bool ended = false;
            accounts->shut_down([&ended] { ended = true; });
            run_main_loop_until([&ended] { return ended; }, 15000);
        }
        client.kill_all();
        accounts.reset();
    }

    SyncModel& work() { return *accounts->find("work"); }

    TempHome home;
    StandinClient client;
    std::unique_ptr<FrontWindow> front;
    Gtk::Window main_window;
    std::string work_config;
    std::string adding;
    std::unique_ptr<Accounts> accounts;
    std::unique_ptr<AccountAlerts> alerts;
};

TEST_F(AccountAlertsTest, AFurtherAccountsStopShowsItsOwnNamedWindowWhichGoesWithTheAccount)
{
    client.scenario_file(R"({"runs": [{"when": ["--monitor", ")" + work_config + R"("], "steps": [{"print": )" +
                         json_string(big_delete_lines::stop_25) +
                         R"(}, {"exit": 1}]}, {"when": ["--monitor"], "steps": [{"wait": true}]}]})");
    make_accounts();
    for (const auto& model : accounts->models())
        model->supervisor().start(model->settings().sync_dir());
    ASSERT_TRUE(run_main_loop_until([] { return shown(work_title); }, 30000)) << ::testing::PrintToString(shown_titles());
    for (const auto& title : shown_titles())
        EXPECT_TRUE(title == work_title || title == "main") << title << ": only the stopped account asks";

    // Its confirmation is the work account's question, named too.
    EXPECT_TRUE(alerts->answer("work", Intents::Surface::DeletionConfirmation));
    ASSERT_TRUE(run_main_loop_until([] { return shown_dialog(work_title) != nullptr; }, 5000));
    EXPECT_EQ(Glib::ustring(shown_dialog(work_title)->property_text()).raw(), "Delete 4 items online?");
    // The first account's ask finds no refusal of its own to show.
    EXPECT_TRUE(alerts->answer("", Intents::Surface::BigDelete));
    EXPECT_FALSE(shown("Sync stopped \u2014 OneDrive"));

    // Removed, the account's windows go before its model.
    bool removed = false;
    accounts->remove("work", false, [&removed](const auto&) { removed = true; });
    ASSERT_TRUE(run_main_loop_until([&] { return removed && !accounts->find("work"); }, 15000));
    EXPECT_EQ(alerts->sync_alerts("work"), nullptr);
    EXPECT_EQ(alerts->sign_in_windows("work"), nullptr);
    EXPECT_FALSE(shown(work_title));
    EXPECT_EQ(front->get(), nullptr) << "the front kept a window that went with the account";
    // An ask that comes late for the account that went does nothing.
    EXPECT_TRUE(alerts->answer("work", Intents::Surface::BigDelete));
    run_main_loop_until([] { return false; }, 200);
}

// A sign-in that fails before any page: the first account's error hides
// every window (its answer ends the program), a further account's leaves
// the others' windows and names the account, and one being added is told by
// the add-account window instead.
TEST_F(AccountAlertsTest, EachAccountsFailedSignInIsToldAsItsEndingSays)
{
    struct Case {
        const char* name;
        std::string account;
        std::string adding;
        const char* error_title;  // nullptr: no error window
        bool main_window_stays;
    };
    const Case cases[] = {
        {"the first account", "", "", "Login Error \u2014 OneDrive", false},
        {"a further account", "work", "", "Login Error \u2014 work", true},
        {"a further account being added", "work", "work", nullptr, true},
    };
    client.scenario_file(R"({"runs": [{"when": ["--reauth"], "steps": [{"print": "ERROR: no sign-in today\n"},)"
                         R"( {"exit": 1}]}], "default": {"steps": [{"wait": true}]}})");
    make_accounts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        main_window.show();
        adding = c.adding;
        SyncModel& model = *accounts->find(c.account);
        int ended = 0;
        sigc::connection connection = alerts->sign_in_windows(c.account)->signal_ended().connect([&ended] { ++ended; });
        model.intents().start_sign_in(true);
        ASSERT_TRUE(run_main_loop_until([&] { return !model.sign_in().under_way(); }, 15000));
        if (c.error_title) {
            ASSERT_TRUE(run_main_loop_until([&] { return shown_dialog(c.error_title) != nullptr; }, 5000))
                << ::testing::PrintToString(shown_titles());
            EXPECT_EQ(main_window.get_visible(), c.main_window_stays);
            EXPECT_EQ(ended, 0);
            shown_dialog(c.error_title)->response(Gtk::RESPONSE_OK);
            EXPECT_EQ(ended, 1);
            EXPECT_EQ(shown_dialog(c.error_title), nullptr);
        } else {
            run_main_loop_until([] { return false; }, 300);
            for (const auto& title : shown_titles())
                EXPECT_EQ(title, "main");
        }
        EXPECT_EQ(main_window.get_visible(), c.main_window_stays);
        connection.disconnect();
    }
}

}  // namespace

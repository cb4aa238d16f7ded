// A sign-in whose client cannot be started: the user is told why instead of
// being left with "Processing login..." for ever.
#include "ui/application.h"

#include "support/test_support.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>

#include <sys/stat.h>
#include <unistd.h>

using test_support::run_main_loop_until;

namespace {

TEST(LoginStart, AClientThatCannotBeStartedEndsInTheLoginError)
{
    test_support::TempHome home;
    test_support::TempDir work;
    // Found and executable, but its interpreter does not exist: exec fails.
    test_support::write_file(work / "onedrive-cli", "#!/nonexistent/interpreter\n");
    chmod((work / "onedrive-cli").c_str(), 0755);
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    auto app = Application::create();
    // The client is looked for where the program runs, as its model is made.
    app->model();
    ASSERT_EQ(chdir(saved), 0);

    // The error dialog runs its own loop; it is read and answered from there.
    std::string title, text;
    bool answered = false;
    auto answer = Glib::signal_timeout().connect(
        [&] {
            for (auto* window : Gtk::Window::list_toplevels()) {
                auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
                if (!dialog || !dialog->get_visible())
                    continue;
                title = Glib::ustring(dialog->property_text()).raw();
                text = Glib::ustring(dialog->property_secondary_text()).raw();
                dialog->response(Gtk::RESPONSE_OK);
                answered = true;
                return false;
            }
            return true;
        },
        50);
    app->start_login_process(false);
    EXPECT_TRUE(run_main_loop_until([&] { return answered; }, 20000));
    answer.disconnect();
    EXPECT_EQ(title, "Login Error");
    EXPECT_NE(text.find("The OneDrive client could not be started"), std::string::npos) << text;
    EXPECT_NE(text.find(work / "onedrive-cli"), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    for (auto* window : Gtk::Window::list_toplevels())
        window->hide();
    run_main_loop_until([] { return false; }, 100);
}

}  // namespace

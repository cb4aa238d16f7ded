/*
 * Checks the window shown when the sign-in service cannot be reached, in two parts. The first
 * feeds client output to the static text filter and looks for parts that must stay or must vanish.
 * The second drives a real window through its buttons, a close request and the trying state,
 * finding widgets by type or label. The window is expected to emit signals and stay up, leaving it
 * to its owner to act on them.
 */
#include "ui/offline_sign_in_window.h"

#include "gui/gui_helpers.h"
#include "support/test_support.h"

#include <gtkmm/main.h>
#include <gtest/gtest.h>

#include <cstdlib>

using gui_helpers::find_first;
using test_support::run_main_loop_until;

namespace {

// The real 2.4.23 client, offline (standard error and output together).
const std::string offline_24 =
    "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n"
    "ERROR: Microsoft OneDrive API returned an error with the following message:\n"
    "  Error Message:    Couldn't resolve host name on handle 0x55d0c3b1e2a0\n"
    "  Calling Function: testNetwork()\n"
    "Unable to reach Microsoft OneDrive API service, unable to initialize application\n";

// The condition never holds, so the loop runs for its full limit and handles the events that
// showing or closing a window has queued.
void settle() { run_main_loop_until([] { return false; }, 100); }

// Gives the first button with this label or null, so callers check the result before using it.
Gtk::Button* button(Gtk::Window& window, const std::string& label)
{
    return find_first<Gtk::Button>(window, [&](Gtk::Button& b) { return b.get_label() == label; });
}

// The placeholder tells a missing text view apart from one that is empty.
std::string shown_details(Gtk::Window& window)
{
    auto* view = find_first<Gtk::TextView>(window);
    return view ? std::string(view->get_buffer()->get_text()) : "<no view>";
}

TEST(OfflineSignInWindowDetails, ShowsTheClientsWordsWithoutSecrets)
{
    struct Case {
        const char* what;
        std::string output;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    const std::string redirect = "https://login.microsoftonline.com/common/oauth2/nativeclient";
    std::string long_output;
    // Lines from 100 on are 40 bytes long, so the 50 lines from 150 to 199 take 2000 bytes. The
    // case below wants 199 kept and 150 gone, so an unbroken tail has to be shorter than that.
    for (int i = 0; i < 200; ++i)
        long_output += "Attempt " + std::to_string(i) + ": Couldn't resolve host name\n";
    // The two tokens differ in the space after the colon, and both spellings must be hidden with
    // their spacing kept. In the address the query is replaced up to the next space, so "failed"
    // survives.
    const std::vector<Case> cases = {
        {"the 2.4 client offline", offline_24,
         {"Cannot connect to Microsoft OneDrive Service - Network Connection Issue", "Couldn't resolve host name",
          "unable to initialize application"},
         {}},
        {"a token response", "reply: {\"access_token\": \"eyJ0eXAi.secret\", \"refresh_token\":\"M.R3_BAY.secret\"}\n",
         {"\"access_token\": \"[hidden]\"", "\"refresh_token\":\"[hidden]\""},
         {"eyJ0eXAi.secret", "M.R3_BAY.secret"}},
        {"a response URI", "Response URI: " + redirect + "?code=M.C507_secret&state=x failed\n",
         {redirect + "?[hidden] failed"},
         {"M.C507_secret"}},
        {"output that runs on", long_output, {"...\n", "Attempt 199: "}, {"Attempt 0: ", "Attempt 150: "}},
        {"bytes that are no UTF-8", "Error: \xff\xfe broken\n", {"Error: ", " broken"}, {"\xff"}},
    };
    for (const Case& c : cases) {
        const std::string text = OfflineSignInWindow::details_text(c.output);
        // GTK text buffers take UTF-8 only. With the length passed, a zero byte inside the text
        // fails the check too.
        EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) << c.what;
        for (const auto& part : c.shown)
            EXPECT_NE(text.find(part), std::string::npos) << c.what << ": " << part << " missing from\n" << text;
        for (const auto& part : c.hidden)
            EXPECT_EQ(text.find(part), std::string::npos) << c.what << ": " << part << " shown in\n" << text;
    }
}

TEST(OfflineSignInWindow, ExplainsAndLeavesTheDecisionToItsOwner)
{
    OfflineSignInWindow window;
    int tries = 0, quits = 0;
    window.signal_try_again().connect([&] { ++tries; });
    window.signal_quit().connect([&] { ++quits; });
    window.set_client_output(offline_24);
    window.show();
    // The window needs its GDK window before the close event below can be addressed to it.
    settle();

    ASSERT_NE(gui_helpers::find_label(window, OfflineSignInWindow::explanation), nullptr);
    EXPECT_STREQ(OfflineSignInWindow::explanation,
                 "Nimbrel cannot reach Microsoft's sign-in service. It will try again when the network is back.");
    auto* details = find_first<Gtk::Expander>(window);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->get_label(), "Details");
    EXPECT_FALSE(details->get_expanded()) << "the output stays behind Details";
    // The text is already in the view although the expander is closed.
    EXPECT_NE(shown_details(window).find("Network Connection Issue"), std::string::npos);

    Gtk::Button* again = button(window, "Try Again");
    Gtk::Button* quit = button(window, "Quit");
    ASSERT_NE(again, nullptr);
    ASSERT_NE(quit, nullptr);
    // Runs the click handlers before returning, so the count can be checked without running the
    // main loop.
    again->clicked();
    EXPECT_EQ(tries, 1);
    quit->clicked();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(window.get_visible()) << "the owner hides or quits, not the window";

    // Closing it as a window manager does is a "Quit" too, and leaves it up.
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    // Freeing the event drops a reference to its window, so the event is given one of its own.
    close->any.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    close->any.send_event = TRUE;
    gtk_main_do_event(close);
    gdk_event_free(close);
    // Gives a hide or destroy set off by the close time to take effect. GTK destroys a window on
    // this event unless a handler stops it.
    settle();
    EXPECT_EQ(quits, 2);
    EXPECT_TRUE(window.get_visible());
    EXPECT_EQ(tries, 1);
}

TEST(OfflineSignInWindow, TryAgainWaitsWhileATryRuns)
{
    OfflineSignInWindow window;
    window.show();
    settle();
    Gtk::Button* again = button(window, "Try Again");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(gui_helpers::find_label(window, OfflineSignInWindow::trying_text), nullptr);

    window.set_trying(true);
    EXPECT_FALSE(again->get_sensitive());
    auto* progress = gui_helpers::find_label(window, OfflineSignInWindow::trying_text);
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->get_visible());

    // The try failed again: new words, the button back.
    window.set_client_output("Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n");
    window.set_trying(false);
    EXPECT_TRUE(again->get_sensitive());
    // This pointer was found during the try, so the window has to hide the label and not delete
    // it.
    EXPECT_FALSE(progress->get_visible());
    EXPECT_EQ(shown_details(window), "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n");

    // Runs only when the variable is set. It needs ImageMagick's import command and takes the
    // whole screen, so the opened details are given time to be drawn first.
    if (const char* dir = std::getenv("NIMBREL_SCREENSHOT_DIR")) {
        window.set_client_output(offline_24);
        find_first<Gtk::Expander>(window)->set_expanded(true);
        settle();
        ASSERT_EQ(std::system(("import -window root '" + std::string(dir) +
                               "/offline-sign-in.png'").c_str()), 0);
    }
}

}  // namespace

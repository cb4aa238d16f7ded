// Removing the account from the main window: the two questions, answered as a
// user would once each dialog is on screen, and what is left behind.
#include "ui/application.h"
#include "ui/main_window.h"

#include "support/test_support.h"
#include "support/log_capture.h"

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using test_support::file_exists;
using test_support::read_file;
using test_support::write_file;

namespace {

// Some question of the window's is on screen.
bool question_open()
{
    for (Gtk::Window* shown : Gtk::Window::list_toplevels())
        if (dynamic_cast<Gtk::MessageDialog*>(shown) && shown->get_visible())
            return true;
    return false;
}

// Values are copied out when the dialog is answered, since the dialog may be gone by the time the
// test checks them.
struct SeenDialog {
    std::string text;
    std::string secondary;
    bool modal = false;
    bool parent_is_main_window = false;
};

enum class Answer { yes, no, close };

// Answers each question dialog that appears with the next answer in turn.
class DialogAnswerer {
public:
    // The timeout starts here, so an answerer has to exist before the call that opens the first
    // dialog. It runs on the default main context, which a dialog's nested loop also serves, so
    // poll gets its turn while the caller is blocked.
    DialogAnswerer(Gtk::Window& main_window, std::vector<Answer> answers)
        : m_main_window(main_window), m_answers(std::move(answers))
    {
        m_timer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &DialogAnswerer::poll), 20);
    }
    // The slot holds a bare this; left connected, the timeout would call poll on a destroyed
    // object at its next tick.
    ~DialogAnswerer() { m_timer.disconnect(); }

    const std::vector<SeenDialog>& seen() const { return m_seen; }

private:
    bool poll()
    {
        for (auto* window : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
            // Marked rather than remembered by address: the second dialog may
            // be built where the first one was.
            if (!dialog || !dialog->get_mapped() || dialog->get_data(answered_mark))
                continue;
            // The mark goes on before the response, so a dialog still mapped at the next tick is
            // not answered twice. The stored pointer just has to be non-null.
            dialog->set_data(answered_mark, this);
            SeenDialog seen;
            seen.text = dialog->property_text().get_value();
            seen.secondary = dialog->property_secondary_text().get_value();
            seen.modal = dialog->get_modal();
            seen.parent_is_main_window = dialog->get_transient_for() == &m_main_window;
            m_seen.push_back(seen);
            // m_seen already counts this dialog, so the first one takes m_answers[0]. A dialog
            // beyond the list is closed: with {no}, a second question makes size 2 against 1
            // answer and shows up as an extra entry in seen() instead of leaving the test stuck.
            const Answer answer = m_seen.size() <= m_answers.size() ? m_answers[m_seen.size() - 1] : Answer::close;
            dialog->response(answer == Answer::yes  ? Gtk::RESPONSE_YES
                             : answer == Answer::no ? Gtk::RESPONSE_NO
                                                    : Gtk::RESPONSE_DELETE_EVENT);
        }
        return true;
    }

    Gtk::Window& m_main_window;
    std::vector<Answer> m_answers;
    std::vector<SeenDialog> m_seen;
    const Glib::Quark answered_mark{"nimbrel-test-answered"};
    sigc::connection m_timer;
};

// Reads the file anew on each call, so it can be polled while the program rewrites it. Lines are
// cut at their first equals sign: "sync_dir=/a=b" gives "/a=b". Lines without one are skipped, and
// of two equal keys the later wins.
std::map<std::string, std::string> settings_file(const std::string& home)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(read_file(home + "/.config/nimbrel/config"));
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

const char* const first_question = "Are you sure you want to remove your account?";
const char* const first_detail = "This will log you out and remove your OneDrive credentials.";
const char* const second_question = "Do you also want to delete the local OneDrive files?";

enum class SyncFolder { own_folder, unset, home, missing };

// A signed-in user whose sync folder holds a file, a folder and a link to a
// folder outside it, with the main window open.
class SignedInUser {
public:
    explicit SignedInUser(SyncFolder kind)
    {
        if (kind == SyncFolder::own_folder)
            sync_dir = home / "OneDrive";
        else if (kind == SyncFolder::home)
            sync_dir = home.path();
        else if (kind == SyncFolder::missing)
            sync_dir = home / "Gone";
        test_support::make_directories(home / ".config/onedrive");
        test_support::make_directories(home / ".config/nimbrel");
        write_file(token_file(), "a-refresh-token");
        write_file(home / ".config/nimbrel/config", "is_logged_in=true\nsync_dir=" + sync_dir + "\n");
        test_support::make_directories(outside / "Photos");
        write_file(outside / "Photos/cat.jpg", "cat");
        if (kind == SyncFolder::own_folder) {
            test_support::make_directories(sync_dir + "/Docs");
            write_file(sync_dir + "/Docs/a.txt", "a");
            fs::create_directory_symlink(outside / "Photos", sync_dir + "/Photos");
        }
        write_file(home / "notes.txt", "mine");
        app = Application::create();
        window = std::make_unique<MainWindow>(app->model(), sync_dir);
        window->signal_remove_account().connect(sigc::mem_fun(*app.get(), &Application::remove_account));
        window->signal_remove_account().connect([this](bool) { confirmed = true; });
    }

    std::vector<SeenDialog> remove_account(std::vector<Answer> answers)
    {
        DialogAnswerer answerer(*window, std::move(answers));
        test_support::LogCapture log;
        // As the menu item does, through the model's intent.
        app->model().intents().activate(Intents::remove_account);
        test_support::run_main_loop_until([] { return !question_open(); }, 10000);
        // The client is stopped and stray clients cleared before anything goes.
        if (confirmed)
            test_support::run_main_loop_until([this] { return !file_exists(token_file()); }, 10000);
        test_support::run_main_loop_until([] { return false; }, 100);
        err = log.warnings();
        return answerer.seen();
    }

    std::string token_file() const { return home / ".config/onedrive/refresh_token"; }

    test_support::TempHome home;
    test_support::TempDir outside;
    std::string sync_dir;
    Glib::RefPtr<Application> app;
    std::unique_ptr<MainWindow> window;
    bool confirmed = false;
    std::string err;
};

}  // namespace

TEST(AccountRemoval, AnswersDecideWhatIsRemoved)
{
    struct Case {
        const char* name;
        SyncFolder folder;
        std::vector<Answer> answers;
        std::size_t questions;
        bool signed_out;
        bool folder_deleted;
        const char* error;  // start of the line on standard error, if any
        // The message after the removal (primary text, then the detail, with
        // "HOME" for the home directory), if one is shown.
        const char* notice = nullptr;
        const char* notice_detail = nullptr;
    };
    const Case cases[] = {
        {"no", SyncFolder::own_folder, {Answer::no}, 1, false, false, nullptr},
        {"first dialog closed", SyncFolder::own_folder, {Answer::close}, 1, false, false, nullptr},
        {"yes, then no", SyncFolder::own_folder, {Answer::yes, Answer::no}, 2, true, false, nullptr},
        {"yes, then closed", SyncFolder::own_folder, {Answer::yes, Answer::close}, 2, true, false, nullptr},
        {"yes, then yes", SyncFolder::own_folder, {Answer::yes, Answer::yes}, 2, true, true, nullptr},
        {"no sync folder set", SyncFolder::unset, {Answer::yes, Answer::yes}, 2, true, false, nullptr,
         "No local files were deleted.", "No sync folder was set."},
        {"sync folder already gone", SyncFolder::missing, {Answer::yes, Answer::yes}, 2, true, false, nullptr,
         "No local files were deleted.", "The sync folder HOME/Gone does not exist."},
        {"home as sync folder", SyncFolder::home, {Answer::yes, Answer::yes}, 2, true, false,
         "WARNING: Failed to delete sync directory: refusing to delete ",
         "The local OneDrive files could not all be deleted.", "refusing to delete HOME: it is the home directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedInUser user(c.folder);
        auto seen = user.remove_account(c.answers);

        ASSERT_EQ(seen.size(), c.questions + (c.notice ? 1 : 0));
        EXPECT_EQ(seen[0].text, first_question);
        EXPECT_EQ(seen[0].secondary, first_detail);
        for (std::size_t i = 0; i < c.questions; ++i) {
            EXPECT_TRUE(seen[i].modal);
            EXPECT_TRUE(seen[i].parent_is_main_window);
        }
        if (c.notice) {
            // Every window of the program is gone by then: it stands alone.
            EXPECT_EQ(seen.back().text, c.notice);
            std::string detail = c.notice_detail;
            if (auto at = detail.find("HOME"); at != std::string::npos)
                detail.replace(at, 4, user.home.path());
            EXPECT_EQ(seen.back().secondary, detail);
        }
        if (c.questions == 2) {
            EXPECT_EQ(seen[1].text, second_question);
            EXPECT_EQ(seen[1].secondary,
                      user.sync_dir.empty() ? std::string() : "This will permanently delete: " + user.sync_dir);
        }

        auto settings = settings_file(user.home.path());
        EXPECT_EQ(file_exists(user.token_file()), !c.signed_out);
        // Nothing reads is_logged_in any more, so nothing writes it: an
        // earlier version's line stays as it was.
        EXPECT_EQ(settings["is_logged_in"], "true");
        EXPECT_EQ(settings["sync_dir"], c.signed_out ? std::string() : user.sync_dir);
        if (c.folder == SyncFolder::own_folder) {
            EXPECT_EQ(file_exists(user.sync_dir), !c.folder_deleted);
            EXPECT_EQ(file_exists(user.sync_dir + "/Docs/a.txt"), !c.folder_deleted);
        }
        // Never beyond the sync folder: not through its link, not the home directory.
        EXPECT_EQ(read_file(user.outside / "Photos/cat.jpg"), "cat");
        EXPECT_EQ(read_file(user.home / "notes.txt"), "mine");
        if (c.error) {
            EXPECT_EQ(user.err.rfind(c.error, 0), 0u) << user.err;
            EXPECT_EQ(user.err.find('\n'), user.err.size() - 1) << "one line: " << user.err;
        } else {
            EXPECT_EQ(user.err, "");
        }
    }
}

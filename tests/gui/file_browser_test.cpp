// The sync folder browser through a real main window: the list, the states
// from the client's reports, and the three row actions, with stand-ins for
// the client and xdg-open on PATH and a mock file manager on the session bus.
#include <giomm/dbusconnection.h>
#include <glibmm/convert.h>
#include <glibmm/main.h>
#include <glibmm/spawn.h>
#include <glibmm/variant.h>
#include <gtest/gtest.h>
#include <gtkmm/container.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "gui/gui_helpers.h"
#include "gui/list_rows.h"
#include "gui/window_under_test.h"
#include "support/log_capture.h"

using test_support::read_file;
using test_support::run_main_loop_until;
using test_support::write_file;

namespace {

constexpr int kWaitMs = 30000;

// One-off client runs look for an installed client before the bare name on
// PATH. Inside the sandbox this program takes a mount namespace of its own in
// which every installed client is covered by an empty file, so those runs find
// the stand-in; the real client stays reachable at a path of our own, for the
// configuration report it gives offline. Done before main, while the process
// has one thread (a mount namespace cannot be entered later).
struct ClientSetup {
    bool ready = false;
    std::string why;
    std::string real_client;
    std::string bin_dir;

    ClientSetup()
    {
        const char* scratch = std::getenv("NIMBREL_SANDBOX_SCRATCH");
        const char* source = std::getenv("NIMBREL_SOURCE_DIR");
        if (!scratch || !source) {
            why = "runs only inside tests/support/sandbox";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        std::string base = std::string(scratch) + "/file-browser-test";
        bin_dir = base + "/bin";
        std::filesystem::create_directories(bin_dir);
        std::string empty = base + "/empty";
        write_file(empty, "");
        ::chmod(empty.c_str(), 0644);
        // The sandbox puts the stand-in in the real client's place and
        // keeps the real one here.
        if (const char* real = std::getenv("NIMBREL_REAL_CLIENT"); real && ::access(real, X_OK) == 0)
            real_client = real;
        for (const char* installed : {"/usr/bin/onedrive-cli", "/usr/local/bin/onedrive-cli", "/usr/bin/onedrive",
                                      "/usr/local/bin/onedrive"}) {
            if (::access(installed, F_OK) == 0 && ::mount(empty.c_str(), installed, nullptr, MS_BIND, nullptr) != 0) {
                why = std::string("cannot cover ") + installed;
                return;
            }
        }
        std::filesystem::copy_file(std::string(source) + "/tests/support/onedrive-cli", bin_dir + "/onedrive-cli",
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod((bin_dir + "/onedrive-cli").c_str(), 0755);
        // xdg-open: records its arguments, one JSON array a line, and exits
        // with NIMBREL_XDG_OPEN_EXIT.
        write_file(bin_dir + "/xdg-open",
                   "#!/usr/bin/python3\n"
                   "import json, os, sys\n"
                   "with open(os.environ['NIMBREL_XDG_OPEN_LOG'], 'a') as f:\n"
                   "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n"
                   "sys.exit(int(os.environ.get('NIMBREL_XDG_OPEN_EXIT', '0')))\n");
        ::chmod((bin_dir + "/xdg-open").c_str(), 0755);
        std::string path = bin_dir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        ::setenv("PATH", path.c_str(), 1);
        ready = true;
    }
};

ClientSetup& client_setup()
{
    static ClientSetup setup;
    return setup;
}
const bool client_setup_done = (client_setup(), true);

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string json_array(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + json_string(items[i]);
    return out + "]";
}

size_t count_of(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

class FileBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!client_setup().ready)
            GTEST_SKIP() << client_setup().why;
        sync_dir = home / "OneDrive";
        test_support::make_directories(sync_dir);
        test_support::make_directories(home / ".config/onedrive");
        // Signed in: one-off syncs need a client that may run.
        write_file(home / ".config/onedrive/refresh_token", "stand-in-refresh-token");
        ::setenv("NIMBREL_STANDIN_SCENARIO", (home / "scenario.json").c_str(), 1);
        ::setenv("NIMBREL_STANDIN_LOG", client_log().c_str(), 1);
        ::setenv("NIMBREL_XDG_OPEN_LOG", xdg_open_log().c_str(), 1);
        ::unsetenv("NIMBREL_XDG_OPEN_EXIT");
        set_reports("", false);
    }

    void TearDown() override
    {
        if (app)
            app->model().supervisor().stop();
        window.reset();
        // Let client runs of this test end before the next one changes the
        // stand-in's files.
        run_main_loop_until([] { return !client_processes_alive(); }, kWaitMs);
    }

    static bool client_processes_alive()
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::string stat = test_support::file_exists(entry.path().string() + "/stat")
                                   ? read_file(entry.path().string() + "/stat")
                                   : "";
            auto name_end = stat.rfind(')');
            if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] == 'Z')
                continue;
            std::string name = stat.substr(stat.find('(') + 1, name_end - stat.find('(') - 1);
            if (name == "onedrive-cli" || name == "real-onedrive")
                return true;
        }
        return false;
    }

    // The stand-in's answers: the status report, the configuration report
    // (from the real client over this HOME), the version, and the one-off sync.
    void set_reports(const std::string& status_report, bool real_config, const std::string& version = "onedrive v2.5.11",
                     double sync_seconds = 0.3, const std::string& extra_runs = "")
    {
        std::string config_steps = real_config && !client_setup().real_client.empty()
                                       ? "{\"exec\": " + json_array({client_setup().real_client, "--display-config"}) + "}"
                                       : "{\"exit\": 0}";
        write_file(home / "scenario.json",
                   "{\"runs\": [" + extra_runs +
                   "{\"when\": [\"--display-sync-status\"], \"steps\": [{\"print\": " + json_string(status_report) + "}]},"
                   "{\"when\": [\"--display-config\"], \"steps\": [" + config_steps + "]},"
                   "{\"when\": [\"--version\"], \"steps\": [{\"print\": " + json_string(version + "\n") + "}]},"
                   "{\"when\": [\"--single-directory\"], \"steps\": [{\"sleep\": " + std::to_string(sync_seconds) + "}]}"
                   "]}");
    }

    std::string client_log() const { return home / "client-log.jsonl"; }
    std::string xdg_open_log() const { return home / "xdg-open.log"; }
    std::string log() const { return test_support::file_exists(client_log()) ? read_file(client_log()) : ""; }
    std::string xdg_open_calls() const
    {
        return test_support::file_exists(xdg_open_log()) ? read_file(xdg_open_log()) : "";
    }

    // The warnings logged once a run has answered with a failure, one line each.
    std::string errors_of(const std::function<void()>& action) const
    {
        test_support::LogCapture logged;
        action();
        run_main_loop_until([&] { return logged.count(G_LOG_LEVEL_WARNING, "") > 0; }, kWaitMs);
        std::string lines;
        for (const auto& message : logged.messages())
            if (message.level == G_LOG_LEVEL_WARNING)
                lines += message.text + "\n";
        return lines;
    }

    // xdg-open runs while the window goes on: its calls once they are in.
    std::string xdg_open_calls_once(const std::string& expected) const
    {
        run_main_loop_until([&] { return xdg_open_calls() == expected; }, kWaitMs);
        return xdg_open_calls();
    }

    void make_entries(const std::vector<std::string>& folders, const std::vector<std::string>& files)
    {
        for (const auto& folder : folders)
            test_support::make_directories(sync_dir + "/" + folder);
        for (const auto& file : files)
            write_file(sync_dir + "/" + file, "x");
    }

    // `count` files named in list order (file-0000.txt, ...), made in the
    // sync folder; their names, in that order.
    std::vector<std::string> make_numbered_files(int count)
    {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file-%04d.txt", i);
            files.push_back(name);
        }
        make_entries({}, files);
        return files;
    }

    // A window whose states come from a fresh load of the client's reports:
    // each window's model has a status cache of its own.
    void open_window() { window = std::make_unique<gui_helpers::WindowUnderTest>(sync_dir); }

    Gtk::Window& shown_window() { return app_window ? static_cast<Gtk::Window&>(*app_window) : *window; }

    std::vector<gui_helpers::ListRow> rows() { return gui_helpers::list_rows(shown_window()); }

    std::optional<gui_helpers::ListRow> row(const std::string& name)
    {
        return gui_helpers::list_row(shown_window(), sync_dir + "/" + name);
    }

    // The state the entry's row shows, or "<no row>".
    std::string status(const std::string& name)
    {
        const auto found = row(name);
        return found ? std::string(found->get_status_text()) : std::string("<no row>");
    }

    std::vector<std::string> names()
    {
        std::vector<std::string> found;
        for (const auto& r : rows())
            found.push_back(r.get_full_path().substr(sync_dir.size() + 1));
        return found;
    }

    bool wait_for_status(const std::string& name, const std::string& status)
    {
        return run_main_loop_until([&] { return this->status(name) == status; }, kWaitMs);
    }

    // The intents of the model under test: every row action goes through them.
    Intents& intents() { return app ? app->model().intents() : window->sync_model().intents(); }

    test_support::TempHome home;
    std::string sync_dir;
    std::unique_ptr<gui_helpers::WindowUnderTest> window;
    Glib::RefPtr<Application> app;
    MainWindow* app_window = nullptr;  // the application's own main window
};

TEST_F(FileBrowser, FoldersFirstInByteOrderWithDotEntries)
{
    make_entries({"a", "A", "alpha", ".dotdir", "Zeta"}, {"b.txt", ".hidden", "Zeta.txt"});
    std::filesystem::create_directory_symlink(sync_dir + "/A", sync_dir + "/link-to-A");
    std::filesystem::create_symlink(sync_dir + "/nowhere", sync_dir + "/broken");
    open_window();

    EXPECT_EQ(names(), (std::vector<std::string>{".dotdir", "A", "Zeta", "a", "alpha", "link-to-A", ".hidden",
                                                 "Zeta.txt", "b.txt", "broken"}));
    // No report: an entry on disk is unknown, a dangling link is only in the cloud.
    ASSERT_TRUE(wait_for_status("broken", "Online-only"));
    EXPECT_EQ(status("A"), "Unknown");
}

TEST_F(FileBrowser, ThousandEntries)
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
    for (int i = 0; i < 1000; ++i)
        (i % 3 == 0 ? folders : files).push_back((i % 2 ? "Entry " : "entry-") + std::to_string(i * 7919 % 1000));
    make_entries(folders, files);
    open_window();
    ASSERT_TRUE(run_main_loop_until([this] { return window->file_list_complete(); }, kWaitMs));

    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = folders;
    expected.insert(expected.end(), files.begin(), files.end());
    EXPECT_EQ(names(), expected);
}

// A folder too long to list while the window is built is read on in the
// background and its rows are made a slice at a time. What the client says
// meanwhile reaches the rows still to come: they start where its lines left
// their entries, whether the line came while the folder was read or while
// the rows were made.
TEST_F(FileBrowser, RowsOfALongFolderMadeLateStartWhereTheClientLeftThem)
{
    const std::vector<std::string> files = make_numbered_files(3000);
    const std::string last = files.back();
    struct Case {
        const char* when;
        std::string line;
        const char* last_state;
        const char* other_state;
    } cases[] = {
        {"reading", "Uploading new file: " + last + " ... done\n", "Synced", "Unknown"},
        {"making rows", "Uploading new file: " + last + " ... done\n", "Synced", "Unknown"},
        {"reading", "Sync with Microsoft OneDrive is complete\n", "Synced", "Synced"},
        {"making rows", "Sync with Microsoft OneDrive is complete\n", "Synced", "Synced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.when) + ": " + c.line);
        open_window();
        EXPECT_FALSE(window->file_list_complete());
        if (std::string(c.when) == "making rows")
            ASSERT_TRUE(run_main_loop_until([this] { return !rows().empty(); }, kWaitMs));
        else
            EXPECT_TRUE(rows().empty());
        ASSERT_LT(rows().size(), files.size());
        window->sync_model().supervisor().read_output_for(c.line);
        ASSERT_TRUE(run_main_loop_until([this] { return window->file_list_complete(); }, kWaitMs));
        ASSERT_EQ(names(), files);
        EXPECT_EQ(status(last), c.last_state);
        EXPECT_EQ(status(files[files.size() - 2]), c.other_state);
        window.reset();
    }
}

// The long list is one list to the user: the cursor keys go from any row
// to the next, to the far end, and the row they reach is scrolled into view.
TEST_F(FileBrowser, ALongListIsOneListToTheUser)
{
    const std::vector<std::string> files = make_numbered_files(1000);
    open_window();
    window->show();
    ASSERT_TRUE(run_main_loop_until([this] { return window->get_mapped() && window->file_list_complete(); }, kWaitMs));
    ASSERT_EQ(rows().size(), files.size());
    FileList& list = gui_helpers::file_list_page(*window)->list();
    list.grab_focus();
    // No window manager gives the window the focus: the test does.
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
    focus->focus_change.in = TRUE;
    gtk_widget_send_focus_change(GTK_WIDGET(window->gobj()), focus);
    gdk_event_free(focus);
    auto cursor_row = [&list] {
        Gtk::TreePath path;
        Gtk::TreeViewColumn* column = nullptr;
        list.get_cursor(path, column);
        return path.empty() ? -1 : path[0];
    };
    auto in_view = [&list](int row) {
        Gtk::TreePath first;
        Gtk::TreePath last;
        return list.get_visible_range(first, last) && first[0] <= row && row <= last[0];
    };
    struct Step {
        guint key;
        int lands_on;
    } steps[] = {
        {GDK_KEY_End, 999}, {GDK_KEY_Up, 998}, {GDK_KEY_Home, 0}, {GDK_KEY_Down, 1}, {GDK_KEY_Page_Down, -1},
    };
    for (const Step& step : steps) {
        const int before = cursor_row();
        gui_helpers::press_key(*window, step.key);
        const int expected = step.lands_on >= 0 ? step.lands_on : before;
        if (step.lands_on >= 0)
            EXPECT_EQ(cursor_row(), expected);
        else
            EXPECT_GT(cursor_row(), before + 1) << "a page down moves more than a row";
        EXPECT_TRUE(run_main_loop_until([&] { return in_view(cursor_row()); }, kWaitMs)) << cursor_row();
    }
}

TEST_F(FileBrowser, MissingSyncFolderGivesAnEmptyListAndOneMessage)
{
    sync_dir = home / "no-such-folder";
    test_support::LogCapture logged;
    window = std::make_unique<gui_helpers::WindowUnderTest>(sync_dir);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(logged.count(G_LOG_LEVEL_WARNING, "Could not read the sync folder: "), 1) << logged.text();
}

TEST_F(FileBrowser, StatesComeFromBothReports)
{
    if (client_setup().real_client.empty())
        GTEST_SKIP() << "the real client is not installed";
    make_entries({"Docs", "Photos", "Private", "Archive", "false", "Other"}, {"notes.txt"});
    write_file(home / ".config/onedrive/config", "skip_dir = \"Private|Archive\"\n");
    set_reports("Docs: synced\n  Photos  : uploading\nStatus: Other: synced\nnotes.txt: remote\n", true);
    open_window();

    ASSERT_TRUE(wait_for_status("Private", "Skipped")) << log();
    EXPECT_EQ(status("Archive"), "Skipped");
    EXPECT_EQ(status("Docs"), "Synced");
    EXPECT_EQ(status("Photos"), "Uploading");
    EXPECT_EQ(status("notes.txt"), "Online-only");
    // The real report's next line is skip_dir_strict_match = false.
    EXPECT_EQ(status("false"), "Unknown");
    EXPECT_EQ(status("Other"), "Unknown");
    // Gone from the disk while listed: gone from the list too.
    EXPECT_TRUE(run_main_loop_until([this] { return !row("Gone"); }, kWaitMs));

    // Loaded: a further load runs nothing.
    size_t runs = count_of(log(), "--display-sync-status");
    window->sync_model().statuses().load();
    EXPECT_EQ(count_of(log(), "--display-sync-status"), runs);
}

TEST_F(FileBrowser, AnEmptyStatusReportStillLeavesExcludedFoldersSkipped)
{
    // Each report stands on its own: a client with no status to give still
    // says which folders it leaves out.
    if (client_setup().real_client.empty())
        GTEST_SKIP() << "the real client is not installed";
    make_entries({"Private", "Docs"}, {});
    write_file(home / ".config/onedrive/config", "skip_dir = \"Private\"\n");
    set_reports("", true);
    open_window();
    ASSERT_TRUE(wait_for_status("Private", "Skipped")) << log();
    EXPECT_EQ(status("Docs"), "Unknown");
    EXPECT_EQ(count_of(log(), "\"args\": [\"--display-config\"]"), 1u) << log();
}

TEST_F(FileBrowser, WindowDestroyedBeforeTheRefreshEnds)
{
    make_entries({"Docs"}, {});
    write_file(home / "scenario.json",
               "{\"default\": {\"steps\": [{\"sleep\": 0.5}, {\"print\": \"Docs: synced\\n\"}]}}");
    open_window();
    window.reset();
    // The refresh's result arrives after the window is gone and must be dropped.
    ASSERT_TRUE(run_main_loop_until(
        [&] { return count_of(log(), "\"event\": \"exit\"") >= 1 && !client_processes_alive(); }, kWaitMs))
        << log();
    run_main_loop_until([] { return false; }, 500);
}

TEST_F(FileBrowser, ForceSyncRunsOneAfterAnotherWithoutBlockingAndAsksTheVersionOnce)
{
    const std::vector<std::string> odd_names = {"My Docs", "it's \"quoted\"", "$HOME; touch pwned", "50% #1, 2",
                                                "line\nbreak", "`id`"};
    make_entries(odd_names, {});
    set_reports("", false, "onedrive v2.4.23-1", 0.5);
    open_window();
    for (const auto& name : odd_names) {
        intents().activate(Intents::sync_entry, sync_dir + "/" + name);
        EXPECT_EQ(status(name), "Syncing...") << name;
    }
    // The intent returned at once: no one-off run has ended yet.
    EXPECT_EQ(count_of(log(), "\"--single-directory\""), 0u);

    ASSERT_TRUE(run_main_loop_until(
        [&] {
            for (const auto& name : odd_names) {
                if (status(name) == "Syncing...")
                    return false;
            }
            return true;
        },
        kWaitMs))
        << log();
    std::string text = log();
    EXPECT_EQ(count_of(text, "\"--version\""), 1u) << text;
    for (const auto& name : odd_names) {
        std::string expected = "\"args\": " + json_array({"--synchronize", "--single-directory", name});
        EXPECT_EQ(count_of(text, expected), 1u) << name << "\n" << text;
    }
    EXPECT_FALSE(test_support::file_exists(sync_dir + "/pwned"));
    EXPECT_FALSE(test_support::file_exists(home / "pwned"));

    // Never two one-off runs at once: each start is followed by its own end.
    std::string open_pid;
    size_t finished = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find("\"pid\": ");
        std::string pid = line.substr(at + 7, line.find_first_of(",}", at) - at - 7);
        if (line.find("--single-directory") != std::string::npos) {
            EXPECT_EQ(open_pid, "") << "a one-off run started while another ran:\n" << text;
            open_pid = pid;
        } else if (pid == open_pid && line.find("\"event\": \"exit\"") != std::string::npos) {
            open_pid.clear();
            ++finished;
        }
    }
    EXPECT_EQ(finished, odd_names.size());

    // The version is known now: the next forced sync asks no more.
    intents().activate(Intents::sync_entry, sync_dir + "/My Docs");
    ASSERT_TRUE(run_main_loop_until([&] { return count_of(log(), "\"--single-directory\"") == odd_names.size() + 1; },
                                    kWaitMs));
    EXPECT_EQ(count_of(log(), "\"--version\""), 1u);
}

TEST_F(FileBrowser, ExcludeAndIncludeEditTheClientsConfiguration)
{
    if (client_setup().real_client.empty())
        GTEST_SKIP() << "the real client is not installed";
    make_entries({"My Docs, 2024", "Keep"}, {});
    const std::string config = home / ".config/onedrive/config";
    write_file(config, "# my settings\nskip_dir = \"Old\"\n\nmonitor_interval = \"300\"\n");
    set_reports("Keep: synced\n", true);
    open_window();
    ASSERT_TRUE(wait_for_status("Keep", "Synced"));

    auto logged = std::make_unique<test_support::LogCapture>();
    intents().activate(Intents::exclude, sync_dir + "/My Docs, 2024");
    EXPECT_EQ(logged->count("DEBUG: Added to skip_dir: My Docs, 2024\n"), 1) << logged->text();
    // A blank is written so that the client's pattern matches one blank only.
    EXPECT_EQ(read_file(config),
              "# my settings\nskip_dir = \"Old|/My\\x20Docs,\\x202024\"\n\nmonitor_interval = \"300\"\n");
    // The row follows the real client's own report of the new configuration.
    ASSERT_TRUE(wait_for_status("My Docs, 2024", "Skipped")) << log();
    EXPECT_EQ(status("Keep"), "Synced");

    logged = std::make_unique<test_support::LogCapture>();
    intents().activate(Intents::include, sync_dir + "/My Docs, 2024");
    EXPECT_EQ(logged->count("DEBUG: Removed from skip_dir: My Docs, 2024\n"), 1) << logged->text();
    EXPECT_EQ(read_file(config), "# my settings\nskip_dir = \"Old\"\n\nmonitor_interval = \"300\"\n");
    ASSERT_TRUE(wait_for_status("My Docs, 2024", "Unknown")) << log();
}

TEST_F(FileBrowser, ToggleErrors)
{
    make_entries({"a|b"}, {});
    const std::string config = home / ".config/onedrive/config";
    write_file(config, "skip_dir = \"Old\"\n");
    open_window();
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {sync_dir, "Cannot toggle sync for root directory"},
        {sync_dir + "/", "Cannot toggle sync for root directory"},
        {sync_dir + "/a|b", "Error toggling sync: "},
    };
    for (const auto& c : cases) {
        test_support::LogCapture logged;
        intents().activate(Intents::exclude, c.path);
        EXPECT_EQ(logged.count(G_LOG_LEVEL_WARNING, c.message), 1) << c.path << ": " << logged.text();
        EXPECT_EQ(read_file(config), "skip_dir = \"Old\"\n") << c.path;
    }

    std::string saved = std::getenv("HOME");
    ::unsetenv("HOME");
    test_support::LogCapture logged;
    intents().activate(Intents::exclude, sync_dir + "/x");
    ::setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(logged.count(G_LOG_LEVEL_WARNING, "Error toggling sync: HOME is not set"), 1) << logged.text();
}

// A name OneDrive cannot hold (bytes of a Latin-1 archive) is listed with a
// readable name and a state that says it does not sync; excluding it is
// refused, so the client's configuration never holds what it cannot load.
TEST_F(FileBrowser, ANameOneDriveCannotHoldIsListedAsNotSyncedAndIsNeverWrittenToTheConfiguration)
{
    if (client_setup().real_client.empty())
        GTEST_SKIP() << "the real client is not installed";
    const std::string latin1 = "Caf\xe9";
    const std::string file = "r\xe9sum\xe9.txt";
    make_entries({latin1, "Docs"}, {file});
    const std::string config = home / ".config/onedrive/config";
    write_file(config, "skip_dir = \"Docs\"\n");
    set_reports("", true);
    open_window();
    ASSERT_TRUE(wait_for_status("Docs", "Skipped")) << log();
    EXPECT_EQ(status(latin1), "Not synced");
    EXPECT_EQ(status(file), "Not synced");
    EXPECT_NE(row(latin1)->tooltip().raw().find("not valid UTF-8"), std::string::npos);
    for (const auto& r : rows())
        EXPECT_TRUE(r.get_name().validate()) << r.get_full_path();
    EXPECT_EQ(row(latin1)->get_name().raw().rfind("Caf", 0), 0u) << row(latin1)->get_name();

    // The row offers no toggle; an intent cannot even carry the name.
    std::string errors = errors_of([&] { intents().activate(Intents::exclude, sync_dir + "/" + latin1); });
    EXPECT_NE(errors.find("The path is not valid UTF-8"), std::string::npos) << errors;
    EXPECT_EQ(read_file(config), "skip_dir = \"Docs\"\n");
    // The real client still loads the file: the report is read again.
    window->sync_model().statuses().refresh();
    ASSERT_TRUE(run_main_loop_until([&] { return count_of(log(), "\"--display-config\"") >= 2; }, kWaitMs));
    ASSERT_TRUE(wait_for_status("Docs", "Skipped")) << log();
}

// A D-Bus service played by python3-dbusmock on this test's session bus.
class DbusMock {
public:
    DbusMock(const std::string& name, const std::string& path, const std::vector<std::string>& mock_arguments)
        : m_name(name), m_path(path)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock"};
        argv.insert(argv.end(), mock_arguments.begin(), mock_arguments.end());
        Glib::spawn_async("", argv, Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup(), &m_pid);
        m_bus = Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SESSION);
        m_ready = run_main_loop_until([&] { return name_has_owner(); }, kWaitMs);
    }

    ~DbusMock()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        Glib::spawn_close_pid(m_pid);
        run_main_loop_until([&] { return !name_has_owner(); }, kWaitMs);
    }

    bool ready() const { return m_ready; }

    // `code` is Python the mock runs for each call.
    void add_method(const std::string& interface, const std::string& method, const std::string& in_signature,
                    const std::string& code = "")
    {
        m_bus->call_sync(m_path, "org.freedesktop.DBus.Mock", "AddMethod",
                         Glib::VariantContainerBase::create_tuple(
                             {ustring(interface), ustring(method), ustring(in_signature), ustring(""), ustring(code)}),
                         m_name);
    }

    // The arguments of every call of `method` so far, each a tuple.
    std::vector<Glib::VariantContainerBase> calls(const std::string& method)
    {
        auto reply = m_bus->call_sync(m_path, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                      Glib::VariantContainerBase::create_tuple({ustring(method)}), m_name);
        std::vector<Glib::VariantContainerBase> found;
        Glib::VariantContainerBase list;
        reply.get_child(list, 0);
        for (gsize i = 0; i < list.get_n_children(); ++i) {
            Glib::VariantContainerBase call;
            list.get_child(call, i);
            Glib::VariantContainerBase arguments;
            call.get_child(arguments, 1);
            found.push_back(arguments);
        }
        return found;
    }

    // Argument `index` of a recorded call, unwrapped from its variant.
    static GVariant* argument(const Glib::VariantContainerBase& arguments, gsize index)
    {
        GVariant* boxed = g_variant_get_child_value(const_cast<GVariant*>(arguments.gobj()), index);
        GVariant* value = g_variant_get_variant(boxed);
        g_variant_unref(boxed);
        return value;
    }

    static std::string string_argument(const Glib::VariantContainerBase& arguments, gsize index)
    {
        GVariant* value = argument(arguments, index);
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return text;
    }

private:
    static Glib::VariantBase ustring(const std::string& text) { return Glib::Variant<Glib::ustring>::create(text); }

    bool name_has_owner()
    {
        auto reply = m_bus->call_sync("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                      Glib::VariantContainerBase::create_tuple({ustring(m_name)}),
                                      "org.freedesktop.DBus");
        Glib::Variant<bool> owned;
        reply.get_child(owned, 0);
        return owned.get();
    }

    std::string m_name;
    std::string m_path;
    Glib::Pid m_pid = 0;
    Glib::RefPtr<Gio::DBus::Connection> m_bus;
    bool m_ready = false;
};

// The file manager's ShowItems: the items of every call, and its startup id.
class FileManagerMock : public DbusMock {
public:
    // `code` runs for each ShowItems call before the answer.
    explicit FileManagerMock(const std::string& code = "")
        : DbusMock(kName, "/org/freedesktop/FileManager1", {kName, "/org/freedesktop/FileManager1", kName})
    {
        if (ready())
            add_method(kName, "ShowItems", "ass", code);
    }

    std::vector<std::pair<std::vector<std::string>, std::string>> show_items_calls()
    {
        std::vector<std::pair<std::vector<std::string>, std::string>> found;
        for (const auto& arguments : calls("ShowItems")) {
            GVariant* items = argument(arguments, 0);
            std::vector<std::string> uris;
            for (gsize j = 0; j < g_variant_n_children(items); ++j) {
                GVariant* item = g_variant_get_child_value(items, j);
                uris.push_back(g_variant_get_string(item, nullptr));
                g_variant_unref(item);
            }
            g_variant_unref(items);
            found.emplace_back(uris, string_argument(arguments, 1));
        }
        return found;
    }

private:
    static constexpr const char* kName = "org.freedesktop.FileManager1";
};

TEST_F(FileBrowser, OpenLocation)
{
    const std::string odd = "a b%20 #1, \"c\"; $x";
    make_entries({odd + " dir", "two\nlines"}, {odd + ".txt", "cloud.txt"});
    open_window();
    std::filesystem::remove(sync_dir + "/cloud.txt");

    {
        FileManagerMock file_manager;
        ASSERT_TRUE(file_manager.ready());

        // A folder opens itself, whatever its name holds.
        intents().activate(Intents::show_entry, sync_dir + "/" + odd + " dir");
        std::string expected = json_array({sync_dir + "/" + odd + " dir"}) + "\n";
        EXPECT_EQ(xdg_open_calls_once(expected), expected);
        write_file(xdg_open_log(), "");
        intents().activate(Intents::show_entry, sync_dir + "/two\nlines");
        expected = json_array({sync_dir + "/two\nlines"}) + "\n";
        EXPECT_EQ(xdg_open_calls_once(expected), expected);
        write_file(xdg_open_log(), "");

        // A file is shown selected by the file manager, as one proper URI.
        intents().activate(Intents::show_entry, sync_dir + "/" + odd + ".txt");
        auto calls = file_manager.show_items_calls();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].first.size(), 1u);
        EXPECT_EQ(calls[0].first[0], Glib::filename_to_uri(sync_dir + "/" + odd + ".txt"));
        EXPECT_EQ(Glib::filename_from_uri(calls[0].first[0]), sync_dir + "/" + odd + ".txt");
        EXPECT_EQ(calls[0].first[0].find(' '), std::string::npos);
        EXPECT_EQ(calls[0].second, "");
        EXPECT_EQ(xdg_open_calls(), "");

        // Only in the cloud: the folder it would be in.
        write_file(xdg_open_log(), "");
        intents().activate(Intents::show_entry, sync_dir + "/cloud.txt");
        EXPECT_EQ(xdg_open_calls_once(json_array({sync_dir}) + "\n"), json_array({sync_dir}) + "\n");
    }

    // No file manager: the folder holding the file instead.
    write_file(xdg_open_log(), "");
    intents().activate(Intents::show_entry, sync_dir + "/" + odd + ".txt");
    EXPECT_EQ(xdg_open_calls_once(json_array({sync_dir}) + "\n"), json_array({sync_dir}) + "\n");

    struct Failure {
        std::string path;
        std::string message;
    };
    const Failure failures[] = {
        {sync_dir + "/" + odd + " dir", "Failed to open directory: " + sync_dir + "/" + odd + " dir\n"},
        {sync_dir + "/" + odd + ".txt", "Failed to open file location: " + sync_dir + "/" + odd + ".txt\n"},
        {sync_dir + "/cloud.txt", "Failed to open parent directory: " + sync_dir + "\n"},
    };
    ::setenv("NIMBREL_XDG_OPEN_EXIT", "1", 1);
    for (const auto& failure : failures)
        EXPECT_EQ(errors_of([&] { intents().activate(Intents::show_entry, failure.path); }), failure.message);
    ::unsetenv("NIMBREL_XDG_OPEN_EXIT");

    // Nothing to open.
    write_file(xdg_open_log(), "");
    intents().activate(Intents::show_entry, "");
    intents().activate(Intents::show_entry, home / "no/such/place");
    run_main_loop_until([] { return false; }, 300);
    EXPECT_EQ(xdg_open_calls(), "");
}

// A file manager that takes its time to answer (one started for the call,
// say) does not hold the window: the click is over before the file manager
// has answered, and no fallback opens the folder once it has.
TEST_F(FileBrowser, ASlowFileManagerDoesNotHoldTheWindow)
{
    make_entries({}, {"notes.txt"});
    open_window();
    const std::string answered = home / "answered";
    FileManagerMock file_manager("time.sleep(2); open('" + answered + "', 'w').close()");
    ASSERT_TRUE(file_manager.ready());

    intents().activate(Intents::show_entry, sync_dir + "/notes.txt");
    EXPECT_FALSE(test_support::file_exists(answered));
    ASSERT_TRUE(run_main_loop_until([&] { return test_support::file_exists(answered); }, kWaitMs));
    run_main_loop_until([] { return false; }, 300);
    EXPECT_EQ(file_manager.show_items_calls().size(), 1u);
    EXPECT_EQ(xdg_open_calls(), "");
}

}  // namespace

namespace {

// The whole application with a stand-in monitor running: excluding or
// including a folder and forcing a sync each stop the monitor and start it
// again, the row follows the real client's report, and the user is told
// through the desktop's notification service.
class WithRunningSync : public FileBrowser {
protected:
    void SetUp() override
    {
        FileBrowser::SetUp();
        if (IsSkipped())
            return;
        if (client_setup().real_client.empty())
            GTEST_SKIP() << "the real client is not installed";
        test_support::make_directories(home / ".config/nimbrel");
        write_file(home / ".config/nimbrel/config",
                   "notifications_enabled=true\nsync_dir=" + sync_dir + "\nsync_enabled=true\n");
        write_file(config, "skip_dir = \"Old\"\n");
        set_reports("Keep: synced\n", true, "onedrive v2.5.11", 0.5,
                    "{\"when\": [\"--monitor\"], \"steps\": [{\"print\": \"Starting a sync with Microsoft "
                    "OneDrive\\n\"}, {\"wait\": true}]},");
    }

    // Registered on the session bus when the test needs the notifications,
    // which only a registered application sends; the bus keeps the first
    // registration of the process for good.
    void start_application(bool registered = true)
    {
        // An unregistered application holds no windows of its own, and an
        // earlier test's window may still be about: the new main window is the
        // one that was not there before.
        const std::vector<Gtk::Window*> before = Gtk::Window::list_toplevels();
        app = Application::create();
        if (registered)
            app->register_application();
        app->on_sync_started(sync_dir);
        ASSERT_TRUE(run_main_loop_until(
            [&] {
                for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
                    auto main = dynamic_cast<MainWindow*>(w);
                    if (main && std::find(before.begin(), before.end(), w) == before.end())
                        app_window = main;
                }
                return app_window && monitor_starts() == 1 && app->model().supervisor().running();
            },
            kWaitMs))
            << log();
    }

    size_t monitor_starts() { return count_of(log(), "\"--monitor\""); }

    bool wait_for_running_monitor(size_t starts)
    {
        return run_main_loop_until([&] { return monitor_starts() == starts && app->model().supervisor().running(); }, kWaitMs);
    }

    std::string config = home / ".config/onedrive/config";
};

std::vector<std::pair<std::string, std::string>> notifications_sent(DbusMock& service)
{
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& arguments : service.calls("Notify"))
        sent.emplace_back(DbusMock::string_argument(arguments, 3), DbusMock::string_argument(arguments, 4));
    return sent;
}

TEST_F(WithRunningSync, ExcludeIncludeAndForceSyncRestartTheMonitor)
{
    DbusMock notifications("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           {"--template", "notification_daemon"});
    ASSERT_TRUE(notifications.ready());
    make_entries({"Private Stuff", "Keep"}, {});
    start_application();
    const std::string folder = sync_dir + "/Private Stuff";

    test_support::LogCapture logged;
    intents().activate(Intents::exclude, folder);
    EXPECT_EQ(logged.count("DEBUG: Added to skip_dir: Private Stuff\n"), 1) << logged.text();
    EXPECT_EQ(logged.count("DEBUG: Restarting sync process to apply config changes...\n"), 1) << logged.text();
    EXPECT_EQ(read_file(config), "skip_dir = \"Old|/Private\\x20Stuff\"\n");
    ASSERT_TRUE(wait_for_running_monitor(2)) << log();
    ASSERT_TRUE(wait_for_status("Private Stuff", "Skipped")) << log();
    ASSERT_TRUE(run_main_loop_until([&] { return notifications_sent(notifications).size() == 1; }, kWaitMs));
    EXPECT_EQ(notifications_sent(notifications)[0],
              std::make_pair(std::string("Sync Settings Changed"), std::string("Disabled sync for Private Stuff")));

    intents().activate(Intents::include, folder);
    EXPECT_EQ(read_file(config), "skip_dir = \"Old\"\n");
    ASSERT_TRUE(wait_for_running_monitor(3)) << log();
    // On disk, not in the report, sync running.
    ASSERT_TRUE(wait_for_status("Private Stuff", "Pending")) << log();
    ASSERT_TRUE(run_main_loop_until([&] { return notifications_sent(notifications).size() == 2; }, kWaitMs));
    EXPECT_EQ(notifications_sent(notifications)[1].second, "Enabled sync for Private Stuff");

    // Notifications switched off: everything else still happens.
    app->model().intents().activate(Intents::notifications);
    intents().activate(Intents::exclude, folder);
    ASSERT_TRUE(wait_for_running_monitor(4)) << log();
    ASSERT_TRUE(wait_for_status("Private Stuff", "Skipped")) << log();
    EXPECT_EQ(notifications_sent(notifications).size(), 2u);

    // A forced sync: the client runs one instance at a time, so the monitor
    // stops for the one-off run and starts again after it.
    ASSERT_TRUE(wait_for_status("Keep", "Synced")) << log();
    intents().activate(Intents::sync_entry, sync_dir + "/Keep");
    EXPECT_EQ(status("Keep"), "Syncing...");
    EXPECT_FALSE(app->model().supervisor().running());
    ASSERT_TRUE(wait_for_running_monitor(5)) << log();
    ASSERT_TRUE(wait_for_status("Keep", "Synced")) << log();

    std::string text = log();
    auto one_off = text.find("\"--single-directory\", \"Keep\"]");
    ASSERT_NE(one_off, std::string::npos) << text;
    auto last_monitor = text.rfind("\"--monitor\"");
    EXPECT_GT(last_monitor, one_off) << text;
    EXPECT_EQ(count_of(text.substr(0, one_off), "\"--monitor\""), 4u) << text;
}

}  // namespace

namespace {

// A pass the client completes while the configuration report is still on its
// way leaves an excluded row alone; once the report says the folder is
// included again, the row must follow it, not keep "Skipped" for good.
TEST_F(WithRunningSync, AFolderIncludedAgainLeavesSkippedThoughAPassCompletedBeforeTheReport)
{
    make_entries({"Alpha", "Beta", "Keep"}, {});
    write_file(config, "skip_dir = \"Beta\"\n");
    // Every monitor completes a pass at once; every configuration report
    // takes a second, so each pass lands while a load is under way.
    set_reports("Keep: synced\n", true, "onedrive v2.5.11", 0.5,
                "{\"when\": [\"--monitor\"], \"steps\": [{\"print\": \"Starting a sync with Microsoft OneDrive\\n\"}, "
                "{\"sleep\": 0.2}, {\"print\": \"Sync with Microsoft OneDrive is complete\\n\"}, {\"wait\": true}]},"
                "{\"when\": [\"--display-config\"], \"steps\": [{\"sleep\": 1.0}, {\"exec\": " +
                    json_array({client_setup().real_client, "--display-config"}) + "}]},");
    start_application(false);
    ASSERT_TRUE(wait_for_status("Beta", "Skipped")) << log();
    ASSERT_TRUE(wait_for_status("Keep", "Synced")) << log();

    intents().activate(Intents::exclude, sync_dir + "/Alpha");
    ASSERT_TRUE(wait_for_running_monitor(2)) << log();
    ASSERT_TRUE(wait_for_status("Alpha", "Skipped")) << log();
    EXPECT_EQ(status("Beta"), "Skipped");

    intents().activate(Intents::include, sync_dir + "/Beta");
    EXPECT_EQ(read_file(config), "skip_dir = \"/Alpha\"\n");
    ASSERT_TRUE(wait_for_running_monitor(3)) << log();
    // The pass of the client started with Beta included covered it.
    ASSERT_TRUE(wait_for_status("Beta", "Synced")) << log();
    EXPECT_EQ(status("Alpha"), "Skipped");
    // And it stays so after the slow report is in, whichever came first.
    run_main_loop_until([] { return false; }, 2500);
    EXPECT_EQ(status("Beta"), "Synced");
    EXPECT_EQ(status("Alpha"), "Skipped");
}

}  // namespace

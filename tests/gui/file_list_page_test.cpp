// Browsing the sync folder in the main window by keyboard and mouse: into a
// folder and out again by every way the window offers, the search, the
// place kept per folder, and the keys that must do nothing.
#include <giomm/themedicon.h>
#include <gtest/gtest.h>
#include <gtkmm/cellrendererpixbuf.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separatormenuitem.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui_helpers.h"
#include "gui/list_rows.h"
#include "gui/window_under_test.h"
#include "support/test_support.h"

namespace {

using test_support::run_main_loop_until;

class Browsing : public ::testing::Test {
public:
    void SetUp() override
    {
        for (const char* folder : {"Documents/Projects/2026", "Photos"})
            test_support::make_directories(m_sync_dir / folder);
        for (const char* file : {"Documents/report.odt", "Documents/Projects/2026/plan.pdf", "notes.txt"})
            test_support::write_file(m_sync_dir / file, "x\n");
        for (int i = 0; i < 300; ++i)
            test_support::write_file(m_sync_dir / ("Photos/img-" + std::to_string(1000 + i) + ".jpg"), "x\n");
        m_window = std::make_unique<gui_helpers::WindowUnderTest>(m_sync_dir.path());
        m_window->show();
        ASSERT_TRUE(run_main_loop_until([this] { return m_window->get_mapped() && m_window->file_list_complete(); }));
        m_page = gui_helpers::file_list_page(*m_window);
        focus_list();
    }

    // No window manager gives the window the focus: the test does.
    void focus_list()
    {
        m_page->list().grab_focus();
        GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
        focus->focus_change.window = GDK_WINDOW(g_object_ref(m_window->get_window()->gobj()));
        focus->focus_change.in = TRUE;
        gtk_widget_send_focus_change(GTK_WIDGET(m_window->gobj()), focus);
        gdk_event_free(focus);
    }

    std::vector<std::string> names()
    {
        std::vector<std::string> found;
        for (const auto& row : gui_helpers::list_rows(*m_window))
            found.push_back(row.entry_name());
        return found;
    }

    bool shows(const std::string& folder)
    {
        return run_main_loop_until([&] { return m_page->shown_folder() == folder && m_page->complete(); });
    }

    void put_cursor_on(const std::string& name)
    {
        for (const auto& row : gui_helpers::list_rows(*m_window))
            if (row.entry_name() == name)
                m_page->list().set_cursor(row.path());
    }

    // The name of the row under the keyboard cursor; "" for none.
    std::string cursor_name()
    {
        Gtk::TreePath path;
        Gtk::TreeViewColumn* column = nullptr;
        m_page->list().get_cursor(path, column);
        if (path.empty())
            return "";
        return (*m_page->list().get_model()->get_iter(path))[FileList::columns().name];
    }

    void press(guint key, GdkModifierType state = GdkModifierType(0)) { gui_helpers::press_key(*m_window, key, state); }

    void mouse_back()
    {
        GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
        event->button.window = GDK_WINDOW(g_object_ref(m_page->list().get_bin_window()->gobj()));
        event->button.button = 8;
        event->button.x = 5;
        event->button.y = 5;
        GdkDisplay* display = gdk_window_get_display(m_window->get_window()->gobj());
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    test_support::TempHome m_home;
    test_support::TempDir m_sync_dir;
    std::unique_ptr<gui_helpers::WindowUnderTest> m_window;
    FileListPage* m_page = nullptr;
};

// Enter opens the folder under the cursor; each way back returns to the
// folder shown before, or up to its parent.
TEST_F(Browsing, EnterOpensAFolderAndEveryWayBackReturns)
{
    struct Way {
        const char* name;
        std::function<void(Browsing&)> go;
    } ways[] = {
        {"BackSpace", [](Browsing& t) { t.press(GDK_KEY_BackSpace); }},
        {"Alt+Left", [](Browsing& t) { t.press(GDK_KEY_Left, GDK_MOD1_MASK); }},
        {"Alt+Up", [](Browsing& t) { t.press(GDK_KEY_Up, GDK_MOD1_MASK); }},
        {"the mouse's back button", [](Browsing& t) { t.mouse_back(); }},
        {"the path bar", [](Browsing& t) { t.m_page->browse(""); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        put_cursor_on("Documents");
        press(GDK_KEY_Return);
        ASSERT_TRUE(shows("Documents"));
        EXPECT_EQ(names(), (std::vector<std::string>{"Projects", "report.odt"}));
        way.go(*this);
        ASSERT_TRUE(shows(""));
        EXPECT_EQ(names(), (std::vector<std::string>{"Documents", "Photos", "notes.txt"}));
        focus_list();
    }
}

// Back retraces the folders shown; Up goes to the parent, which Back then
// leaves again.
TEST_F(Browsing, BackRetracesAndUpClimbs)
{
    m_page->browse("Documents/Projects/2026");
    ASSERT_TRUE(shows("Documents/Projects/2026"));
    EXPECT_EQ(names(), (std::vector<std::string>{"plan.pdf"}));
    EXPECT_TRUE(m_page->go_up());
    ASSERT_TRUE(shows("Documents/Projects"));
    EXPECT_TRUE(m_page->go_back());
    ASSERT_TRUE(shows("Documents/Projects/2026"));
    EXPECT_TRUE(m_page->go_back());
    ASSERT_TRUE(shows(""));
    // At the top with nothing to retrace: nowhere to go.
    EXPECT_FALSE(m_page->go_back());
    EXPECT_FALSE(m_page->go_up());
}

// Each folder keeps where the user had scrolled to while the program runs.
TEST_F(Browsing, AFolderShownAgainIsWhereItWasLeft)
{
    m_page->browse("Photos");
    ASSERT_TRUE(shows("Photos"));
    auto adjustment = gui_helpers::find_first<Gtk::ScrolledWindow>(*m_page)->get_vadjustment();
    ASSERT_TRUE(run_main_loop_until([&] { return adjustment->get_upper() > 3 * adjustment->get_page_size(); }));
    const double place = adjustment->get_upper() / 2;
    adjustment->set_value(place);
    m_page->go_back();
    ASSERT_TRUE(shows(""));
    EXPECT_TRUE(run_main_loop_until([&] { return adjustment->get_value() == 0; }));
    m_page->browse("Photos");
    ASSERT_TRUE(shows("Photos"));
    EXPECT_TRUE(run_main_loop_until([&] { return adjustment->get_value() == place; })) << adjustment->get_value();
}

// Ctrl+F filters the folder shown as the user types, without regard to
// case; Escape ends the search and every entry is back.
TEST_F(Browsing, TheSearchFiltersTheFolderShown)
{
    press(GDK_KEY_f, GDK_CONTROL_MASK);
    ASSERT_TRUE(m_page->search_entry().has_focus());
    struct Typed {
        const char* text;
        std::vector<std::string> shown;
    } typed[] = {
        {"o", {"Documents", "Photos", "notes.txt"}},
        {"OT", {"Photos", "notes.txt"}},
        {"xyz", {}},
        {"", {"Documents", "Photos", "notes.txt"}},
        {"doc", {"Documents"}},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        m_page->search_entry().set_text(t.text);
        EXPECT_TRUE(run_main_loop_until([&] { return names() == t.shown; })) << names().size();
    }
    press(GDK_KEY_Escape);
    EXPECT_TRUE(run_main_loop_until([&] { return names().size() == 3; }));
    EXPECT_TRUE(m_window->get_visible()) << "Escape in the search only ends the search";
    // Opening another folder leaves the search, too.
    press(GDK_KEY_f, GDK_CONTROL_MASK);
    m_page->search_entry().set_text("doc");
    m_page->browse("Photos");
    ASSERT_TRUE(shows("Photos"));
    EXPECT_EQ(names().size(), 300u);
    EXPECT_EQ(m_page->search_entry().get_text(), "");
}

// Delete deletes nothing, and leaves the list where it was.
TEST_F(Browsing, DeleteDoesNothing)
{
    put_cursor_on("notes.txt");
    for (guint key : {GDK_KEY_Delete, GDK_KEY_KP_Delete}) {
        press(key);
        press(key, GDK_SHIFT_MASK);
    }
    run_main_loop_until([] { return false; }, 300);
    EXPECT_TRUE(test_support::file_exists(m_sync_dir / "notes.txt"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Documents", "Photos", "notes.txt"}));
    EXPECT_EQ(m_page->shown_folder(), "");
}

// The context menu of a folder and of a file, from the keyboard: the row's
// actions, each an intent of the window.
TEST_F(Browsing, TheContextMenuHoldsTheRowsActions)
{
    auto labels = [this](const std::string& name) {
        for (const auto& row : gui_helpers::list_rows(*m_window))
            if (row.entry_name() == name)
                m_page->open_context_menu(row.path());
        std::vector<std::string> found;
        for (Gtk::Widget* item : m_page->context_menu()->get_children())
            if (auto* menu_item = dynamic_cast<Gtk::MenuItem*>(item); menu_item && !dynamic_cast<Gtk::SeparatorMenuItem*>(item))
                found.push_back(menu_item->get_label());
        m_page->context_menu()->popdown();
        return found;
    };
    EXPECT_EQ(labels("Documents"), (std::vector<std::string>{"Open", "Open Folder in Nimbrel", "Show in Files",
                                                             "Sync Now", "Exclude from Sync"}));
    EXPECT_EQ(labels("notes.txt"),
              (std::vector<std::string>{"Open", "Show in Files", "Sync Now", "Exclude from Sync"}));
}

// The Menu key and Shift+F10 open the context menu of the row under the
// cursor, its first item selected.
TEST_F(Browsing, TheMenuKeysOpenTheContextMenuOfTheCursorsRow)
{
    const struct {
        const char* name;
        guint key;
        GdkModifierType state;
    } keys[] = {{"Menu", GDK_KEY_Menu, GdkModifierType(0)}, {"Shift+F10", GDK_KEY_F10, GDK_SHIFT_MASK}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        put_cursor_on("notes.txt");
        press(key.key, key.state);
        ASSERT_TRUE(run_main_loop_until([this] { return m_page->context_menu() && m_page->context_menu()->get_mapped(); }));
        auto* first = dynamic_cast<Gtk::MenuItem*>(m_page->context_menu()->get_selected_item());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->get_label(), "Open");
        m_page->context_menu()->popdown();
        ASSERT_TRUE(run_main_loop_until([this] { return !m_page->context_menu()->get_mapped(); }));
        focus_list();
    }
}

// A long folder is read, ordered and listed over many turns of the main
// loop; entries made and deleted on disk meanwhile, at any point of that,
// end up as the disk has them: each made one once and in its place, no
// deleted one left, whether it had a row yet or was still to be listed.
TEST_F(Browsing, ALongFolderChangingWhileItIsListedEndsAsTheDiskIs)
{
    const std::string long_dir = m_sync_dir / "Long";
    test_support::make_directories(long_dir);
    for (int i = 0; i < 6000; ++i)
        test_support::write_file(long_dir + "/entry-" + std::to_string(10000 + i) + ".txt", "x\n");
    for (int i = 0; i < 100; ++i)
        test_support::write_file(long_dir + "/zz-doomed-" + std::to_string(100 + i) + ".txt", "x\n");
    m_page->browse("Long");
    // Made and deleted while the folder is still read: the new names sort
    // among the rows, the doomed ones last.
    for (int i = 0; i < 40; ++i)
        test_support::write_file(long_dir + "/entry-" + std::to_string(10000 + i) + "-new.txt", "x\n");
    test_support::make_directories(long_dir + "/new folder");
    for (int i = 0; i < 100; ++i)
        std::filesystem::remove(long_dir + "/zz-doomed-" + std::to_string(100 + i) + ".txt");
    ASSERT_TRUE(shows("Long"));
    std::vector<std::string> on_disk{"new folder"};
    for (const auto& entry : std::filesystem::directory_iterator(long_dir))
        if (!entry.is_directory())
            on_disk.push_back(entry.path().filename().string());
    std::sort(on_disk.begin() + 1, on_disk.end());
    EXPECT_TRUE(run_main_loop_until([&] { return names() == on_disk; }, 5000)) << names().size() << " rows";
    const auto shown = names();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "zz-doomed-150.txt"), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "entry-10005-new.txt"), 1);
    EXPECT_TRUE(std::is_sorted(shown.begin() + 1, shown.end()));
}

// A row's icon is looked up the first time it is drawn and kept: rows that
// come and go before it keep each row's icon with its own entry, not with
// the place it had.
TEST_F(Browsing, EachRowKeepsItsIconAsRowsComeAndGo)
{
    const std::string mixed = m_sync_dir / "Mixed";
    for (const char* folder : {"A", "C"})
        test_support::make_directories(mixed + "/" + folder);
    for (const char* file : {"b.txt", "d.txt"})
        test_support::write_file(mixed + "/" + file, "x\n");
    test_support::write_file(mixed + "/e.png", std::string("\x89PNG\r\n\x1a\n", 8));
    m_page->browse("Mixed");
    ASSERT_TRUE(shows("Mixed"));
    auto kind_of = [](const gui_helpers::ListRow& row) {
        const std::string name = row.entry_name();
        return row.is_folder() ? std::string("folder") : name.substr(name.rfind('.'));
    };
    // Every row drawn once: its icon is known from now on.
    std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> by_kind;
    for (const auto& row : gui_helpers::list_rows(*m_window))
        by_kind[kind_of(row)] = row.shown_icon();
    ASSERT_EQ(by_kind.size(), 3u);
    for (const auto& [kind, icon] : by_kind)
        ASSERT_TRUE(icon) << kind;
    EXPECT_NE(by_kind["folder"], by_kind[".txt"]);
    EXPECT_NE(by_kind[".txt"], by_kind[".png"]);

    test_support::make_directories(mixed + "/B");
    test_support::write_file(mixed + "/a.txt", "x\n");
    std::filesystem::remove(mixed + "/d.txt");
    const std::vector<std::string> now{"A", "B", "C", "a.txt", "b.txt", "e.png"};
    ASSERT_TRUE(run_main_loop_until([&] { return names() == now; })) << names().size();
    for (const auto& row : gui_helpers::list_rows(*m_window))
        EXPECT_EQ(row.shown_icon(), by_kind[kind_of(row)]) << row.entry_name();
}

// Every surface of a row's toggle (the context menu's item, the pointer's
// button) offers what the rules say the edit would do, whatever state the
// row shows: with a sync_list, an entry left out because its folder is not
// named is taken back by a line naming it; an entry that no edit of ours
// would change is offered nothing, and the item says why.
TEST_F(Browsing, TheToggleOffersWhatTheEditWouldDo)
{
    const std::string config_dir = m_home / ".config/onedrive";
    test_support::make_directories(config_dir);
    test_support::write_file(config_dir + "/config", "skip_dir = \"2026\"\n");
    test_support::write_file(config_dir + "/sync_list", "# mine\n/Documents\n");
    struct Item {
        std::string label;
        bool sensitive;
        std::string description;
    };
    auto toggle_item = [this](const std::string& name) {
        for (const auto& row : gui_helpers::list_rows(*m_window))
            if (row.entry_name() == name)
                m_page->open_context_menu(row.path());
        Gtk::MenuItem* last = nullptr;
        for (Gtk::Widget* child : m_page->context_menu()->get_children())
            if (auto* item = dynamic_cast<Gtk::MenuItem*>(child); item && !dynamic_cast<Gtk::SeparatorMenuItem*>(child))
                last = item;
        run_main_loop_until([] { return false; }, 100);
        return last;
    };
    auto item_of = [&](const std::string& name) {
        Gtk::MenuItem* item = toggle_item(name);
        Item found{item->get_label(), item->is_sensitive(), item->get_accessible()->get_description()};
        m_page->context_menu()->popdown();
        return found;
    };
    struct Case {
        const char* folder;
        const char* name;
        const char* label;
        bool sensitive;
        const char* says;
    } cases[] = {
        {"", "Documents", "Exclude from Sync", true, "will leave out Documents"},
        {"", "Photos", "Include in Sync", true, "will name Photos"},
        {"Photos", "img-1000.jpg", "Include in Sync", true, "will name Photos/img-1000.jpg"},
        {"Documents/Projects", "2026", "Include in Sync", false, "\"2026\" leaves out more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_page->browse(c.folder);
        ASSERT_TRUE(shows(c.folder));
        const Item item = item_of(c.name);
        EXPECT_EQ(item.label, c.label);
        EXPECT_EQ(item.sensitive, c.sensitive);
        EXPECT_NE(item.description.find(c.says), std::string::npos) << item.description;
    }

    // The menu's item, by the keyboard, names the file in the list; the
    // pointer's button on that row, drawn before, follows at once...
    m_page->browse("Photos");
    ASSERT_TRUE(shows("Photos"));
    auto toggle_icon = [this](const std::string& name) {
        for (const auto& row : gui_helpers::list_rows(*m_window))
            if (row.entry_name() == name) {
                m_page->list().hover(row.path());
                Gtk::TreeViewColumn* buttons = m_page->list().get_column(2);
                buttons->cell_set_cell_data(m_page->list().get_model(), row.row(), false, false);
                auto* cell = static_cast<Gtk::CellRendererPixbuf*>(buttons->get_cells().at(2));
                auto icon = Glib::RefPtr<Gio::ThemedIcon>::cast_dynamic(cell->property_gicon().get_value());
                return icon ? std::string(std::vector<Glib::ustring>(icon->get_names()).at(0)) : std::string();
            }
        return std::string();
    };
    EXPECT_EQ(toggle_icon("img-1000.jpg"), "emblem-prohibited");
    toggle_item("img-1000.jpg")->activate();
    EXPECT_EQ(test_support::read_file(config_dir + "/sync_list"), "# mine\n/Documents\n/Photos/img-1000.jpg\n");
    EXPECT_EQ(toggle_icon("img-1000.jpg"), "folder");
    EXPECT_EQ(item_of("img-1000.jpg").label, "Exclude from Sync");
    EXPECT_EQ(item_of("img-1001.jpg").label, "Include in Sync");
    // ...and so does the pointer's button.
    for (const auto& row : gui_helpers::list_rows(*m_window))
        if (row.entry_name() == "img-1001.jpg") {
            m_page->list().hover(row.path());
            row.click(FileList::Button::Toggle);
        }
    EXPECT_EQ(test_support::read_file(config_dir + "/sync_list"),
              "# mine\n/Documents\n/Photos/img-1000.jpg\n/Photos/img-1001.jpg\n");
}

// A file manager's "Show in Nimbrel": the entry's folder shown, wherever the
// page was, with the cursor on the entry's row and the list focused; the
// sync folder itself shows the top.
TEST_F(Browsing, ShowingAnEntryOpensItsFolderWithTheCursorOnItsRow)
{
    const struct {
        const char* entry;
        const char* folder;
        const char* cursor;
    } cases[] = {
        {"Documents/report.odt", "Documents", "report.odt"},
        {"Documents/Projects", "Documents", "Projects"},
        {"Documents/Projects/2026/plan.pdf", "Documents/Projects/2026", "plan.pdf"},
        {"notes.txt", "", "notes.txt"},
        {"Photos/img-1299.jpg", "Photos", "img-1299.jpg"},
        {"", "", "Documents"},
        // Gone from the disk meanwhile: its folder, the cursor where it was.
        {"Documents/gone.odt", "Documents", "Projects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        m_page->browse("Photos");
        ASSERT_TRUE(shows("Photos"));
        m_page->start_search();
        m_page->search_entry().set_text("img-10");
        m_page->list().set_cursor(Gtk::TreePath("3"));
        m_page->show_entry(c.entry);
        ASSERT_TRUE(shows(c.folder));
        EXPECT_TRUE(run_main_loop_until([&] { return cursor_name() == c.cursor; })) << cursor_name();
        EXPECT_TRUE(m_page->search_entry().get_text().empty());
        EXPECT_TRUE(m_page->list().has_focus());
    }
}

// A folder not read yet takes the cursor to the entry's row once the row
// is listed, however late in the listing it comes; leaving the folder
// before then keeps the cursor from jumping in the folder shown next.
TEST_F(Browsing, ShowingAnEntryOfAFolderStillListedPutsTheCursorOnItsRowOnceListed)
{
    const std::string long_dir = m_sync_dir / "Long";
    test_support::make_directories(long_dir);
    for (int i = 0; i < 6000; ++i)
        test_support::write_file(long_dir + "/entry-" + std::to_string(10000 + i) + ".txt", "x\n");
    m_page->show_entry("Long/entry-15998.txt");
    EXPECT_FALSE(m_page->complete());
    ASSERT_TRUE(shows("Long"));
    EXPECT_TRUE(run_main_loop_until([&] { return cursor_name() == "entry-15998.txt"; })) << cursor_name();

    const std::string other_dir = m_sync_dir / "Other";
    test_support::make_directories(other_dir);
    for (int i = 0; i < 6000; ++i)
        test_support::write_file(other_dir + "/entry-" + std::to_string(10000 + i) + ".txt", "x\n");
    m_page->show_entry("Other/entry-15998.txt");
    ASSERT_FALSE(m_page->complete());
    m_page->browse("Long");
    m_page->list().set_cursor(Gtk::TreePath("0"));
    m_page->browse("Other");
    ASSERT_TRUE(shows("Other"));
    EXPECT_NE(cursor_name(), "entry-15998.txt");
}

}  // namespace

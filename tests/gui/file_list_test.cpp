// The list's rows as drawn by its cell renderers, in a shown window: what
// each state shows, the buttons of the row under the pointer, and what their
// clicks announce.
#include "ui/file_list.h"

#include <giomm/themedicon.h>
#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

#include "gui_helpers.h"
#include "support/test_support.h"
#include "ui/entry_icons.h"

namespace {

using namespace gui_helpers;

Glib::RefPtr<Gdk::Pixbuf> entry_icon()
{
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 22, 22);
    pixbuf->fill(0x3366ccff);
    return pixbuf;
}

class List : public ::testing::Test {
protected:
    // A list of `names`, every one in `state`, shown in a window.
    void build(EntryState state, const std::vector<std::string>& names = {"Docs", "Photos", "notes.txt"})
    {
        m_store = FileList::make_store();
        for (const std::string& name : names) {
            Gtk::TreeRow row = *m_store->append();
            row[FileList::columns().icon] = m_icon;
            row[FileList::columns().name] = name;
            row[FileList::columns().state] = static_cast<int>(state);
            row[FileList::columns().is_folder] = name.find('.') == std::string::npos;
        }
        m_list.set_model(m_store);
        m_scrolled.add(m_list);
        m_window.add(m_scrolled);
        m_window.set_default_size(500, 200);
        m_window.show_all();
        ASSERT_TRUE(test_support::run_main_loop_until([this] { return m_list.get_mapped(); }));
        m_list.signal_button_clicked().connect([this](const Gtk::TreeRow& row, FileList::Button button) {
            m_clicked.push_back({row[FileList::columns().name], button});
        });
    }

    void set_state(int row, EntryState state)
    {
        (*m_store->get_iter(Gtk::TreePath(std::to_string(row))))[FileList::columns().state] = static_cast<int>(state);
    }

    // The renderers of column `column` as they draw row `row`.
    std::vector<Gtk::CellRenderer*> cells(int column, int row)
    {
        Gtk::TreeViewColumn* shown = m_list.get_column(column);
        shown->cell_set_cell_data(m_store, m_store->get_iter(Gtk::TreePath(std::to_string(row))), false, false);
        return shown->get_cells();
    }
    Glib::RefPtr<Gdk::Pixbuf> drawn_icon(int row)
    {
        return static_cast<Gtk::CellRendererPixbuf*>(cells(0, row)[0])->property_pixbuf().get_value();
    }
    Glib::ustring drawn_text(int column, int row)
    {
        auto found = cells(column, row);
        return static_cast<Gtk::CellRendererText*>(found.back())->property_text().get_value();
    }
    Gtk::CellRendererPixbuf& button(int row, FileList::Button which)
    {
        return *static_cast<Gtk::CellRendererPixbuf*>(cells(2, row).at(static_cast<std::size_t>(which)));
    }
    std::string toggle_icon(int row)
    {
        auto themed = Glib::RefPtr<Gio::ThemedIcon>::cast_dynamic(button(row, FileList::Button::Toggle).property_gicon().get_value());
        return themed ? std::string(std::vector<Glib::ustring>(themed->get_names()).at(0)) : std::string();
    }

    struct Clicked {
        std::string name;
        FileList::Button button;
    };
    Glib::RefPtr<Gdk::Pixbuf> m_icon = entry_icon();
    Glib::RefPtr<Gtk::ListStore> m_store;
    Gtk::Window m_window;
    Gtk::ScrolledWindow m_scrolled;
    FileList m_list;
    std::vector<Clicked> m_clicked;
};

struct StateLook {
    EntryState state;
    const char* toggle_tooltip;
    const char* toggle_icon;
    bool progress_icon;
};

class RowState : public List, public ::testing::WithParamInterface<StateLook> {};

// Built with one state, then moved to the parameter's: the text is the
// state's, the toggle follows Skipped, the icon the in-progress states.
TEST_P(RowState, ToggleAndIconFollowTheText)
{
    const StateLook& look = GetParam();
    build(EntryState::Synced);
    set_state(0, look.state);
    m_list.hover(Gtk::TreePath("0"));
    EXPECT_EQ(drawn_text(1, 0), entry_state_text(look.state));
    EXPECT_EQ(drawn_text(0, 0), "Docs");
    EXPECT_EQ(FileList::button_text(FileList::Button::Toggle, look.state), look.toggle_tooltip);
    EXPECT_EQ(toggle_icon(0), look.toggle_icon);
    if (look.progress_icon && EntryIcons::in_progress())
        EXPECT_EQ(drawn_icon(0), EntryIcons::in_progress());
    else
        EXPECT_EQ(drawn_icon(0), m_icon);
    // Back to Synced, the entry's own icon returns.
    set_state(0, EntryState::Synced);
    EXPECT_EQ(drawn_icon(0), m_icon);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RowState,
    ::testing::Values(StateLook{EntryState::Synced, "Disable Sync", "folder", false},
                      StateLook{EntryState::Skipped, "Enable Sync", "emblem-prohibited", false},
                      StateLook{EntryState::Uploading, "Disable Sync", "folder", true},
                      StateLook{EntryState::Downloading, "Disable Sync", "folder", true},
                      StateLook{EntryState::Pending, "Disable Sync", "folder", true},
                      StateLook{EntryState::Syncing, "Disable Sync", "folder", true},
                      StateLook{EntryState::OnlineOnly, "Disable Sync", "folder", false},
                      StateLook{EntryState::Unknown, "Disable Sync", "folder", false}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(entry_state_text(info.param.state)))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Only the row under the pointer shows its buttons, and a click on one
// announces that row and that button.
TEST_F(List, TheHoveredRowAloneShowsButtonsThatAnnounceItsEntry)
{
    build(EntryState::Synced);
    EXPECT_FALSE(button(1, FileList::Button::Show).property_visible());
    m_list.hover(Gtk::TreePath("1"));
    for (FileList::Button which : {FileList::Button::Show, FileList::Button::SyncNow, FileList::Button::Toggle}) {
        EXPECT_TRUE(button(1, which).property_visible());
        EXPECT_FALSE(button(0, which).property_visible());
        m_list.click_button(Gtk::TreePath("1"), which);
    }
    ASSERT_EQ(m_clicked.size(), 3u);
    for (const Clicked& clicked : m_clicked)
        EXPECT_EQ(clicked.name, "Photos");
    EXPECT_EQ(m_clicked[0].button, FileList::Button::Show);
    EXPECT_EQ(m_clicked[2].button, FileList::Button::Toggle);
}

// OneDrive cannot hold the name: the row says why, and its toggle is grey
// and does nothing; once the state is another, both go.
TEST_F(List, ANotSyncedRowSaysWhyAndOffersNoToggle)
{
    struct Unsyncable {
        std::string name;
        const char* why;
    } cases[] = {{"Caf\xe9", "not valid UTF-8"}, {"a?b", "does not allow"}};
    build(EntryState::NotSynced, {cases[0].name, cases[1].name});
    for (int row : {0, 1}) {
        SCOPED_TRACE(cases[row].why);
        const Gtk::TreePath path(std::to_string(row));
        m_list.hover(path);
        EXPECT_FALSE(button(row, FileList::Button::Toggle).property_sensitive());
        EXPECT_NE(FileList::why_not_synced(*m_store->get_iter(path)).raw().find(cases[row].why), std::string::npos);
        m_list.click_button(path, FileList::Button::Toggle);
        EXPECT_TRUE(m_clicked.empty());
        set_state(row, EntryState::Synced);
        EXPECT_TRUE(FileList::why_not_synced(*m_store->get_iter(path)).empty());
        EXPECT_TRUE(button(row, FileList::Button::Toggle).property_sensitive());
    }
}

// The real pointer on the test's display: resting on a row brings its
// buttons, a click on one acts, moving off the list takes them away.
TEST_F(List, RealPointerHover)
{
    build(EntryState::Synced);
    ASSERT_TRUE(xdotool("mousemove --sync 1200 700"));
    int origin_x = 0;
    int origin_y = 0;
    m_list.get_bin_window()->get_origin(origin_x, origin_y);
    const Gdk::Rectangle sync = m_list.button_area(Gtk::TreePath("2"), FileList::Button::SyncNow);
    m_list.hover(Gtk::TreePath());
    const int x = origin_x + sync.get_x() + sync.get_width() / 2;
    const int y = origin_y + sync.get_y() + sync.get_height() / 2;
    ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y)));
    ASSERT_TRUE(test_support::run_main_loop_until([this] { return m_list.hovered().to_string() == "2"; }, 10000));
    ASSERT_TRUE(xdotool("click 1"));
    ASSERT_TRUE(test_support::run_main_loop_until([this] { return !m_clicked.empty(); }, 10000));
    EXPECT_EQ(m_clicked[0].name, "notes.txt");
    EXPECT_EQ(m_clicked[0].button, FileList::Button::SyncNow);
    ASSERT_TRUE(xdotool("mousemove --sync 1200 700"));
    EXPECT_TRUE(test_support::run_main_loop_until([this] { return m_list.hovered().empty(); }, 10000));
}

}  // namespace

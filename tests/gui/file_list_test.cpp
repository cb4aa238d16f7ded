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
    bool progress_icon;
};

class RowState : public List, public ::testing::WithParamInterface<StateLook> {};

// Built with one state, then moved to the parameter's: the text is the
// state's, the icon follows the in-progress states, and the toggle stays as
// the rules left it whatever the state shows (a live "Uploading" of a folder
// the rules leave out still offers to include it).
TEST_P(RowState, TextAndIconFollowTheStateTheToggleTheRules)
{
    const StateLook& look = GetParam();
    build(EntryState::Synced);
    Exclusions::Toggle left_out;
    left_out.action = Exclusions::Toggle::Action::Include;
    left_out.verdict.source = ExclusionVerdict::Source::SkipDir;
    m_list.set_toggle_of([&](const Gtk::TreeRow&) { return left_out; });
    set_state(0, look.state);
    m_list.hover(Gtk::TreePath("0"));
    EXPECT_EQ(drawn_text(1, 0), entry_state_text(look.state));
    EXPECT_EQ(drawn_text(0, 0), "Docs");
    EXPECT_EQ(toggle_icon(0), "emblem-prohibited");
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
    ::testing::Values(StateLook{EntryState::Synced, false}, StateLook{EntryState::Skipped, false},
                      StateLook{EntryState::Uploading, true}, StateLook{EntryState::Downloading, true},
                      StateLook{EntryState::Pending, true}, StateLook{EntryState::Syncing, true},
                      StateLook{EntryState::OnlineOnly, false}, StateLook{EntryState::Unknown, false}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(entry_state_text(info.param.state)))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The toggle button shows what the rules say the toggle would do: its icon,
// whether it acts, and its tooltip, which says what it would change; one
// that can do nothing is grey and its click announces nothing.
TEST_F(List, TheToggleIsWhatTheRulesSay)
{
    using Action = Exclusions::Toggle::Action;
    struct Case {
        const char* what;
        Action action;
        bool left_out;
        const char* icon;
        bool acts;
    } cases[] = {
        {"synced", Action::Exclude, false, "folder", true},
        {"left out by its own rule", Action::Include, true, "emblem-prohibited", true},
        {"left out with a parent", Action::None, true, "emblem-prohibited", false},
        {"a name OneDrive cannot hold", Action::None, false, "folder", false},
    };
    build(EntryState::Skipped);
    Exclusions::Toggle shown;
    int asked = 0;
    m_list.set_toggle_of([&](const Gtk::TreeRow&) {
        ++asked;
        return shown;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shown.action = c.action;
        shown.verdict.source = c.left_out ? ExclusionVerdict::Source::SyncList : ExclusionVerdict::Source::None;
        shown.description = c.what;
        m_list.forget_toggle();
        m_list.hover(Gtk::TreePath("1"));
        EXPECT_EQ(toggle_icon(1), c.icon);
        EXPECT_EQ(button(1, FileList::Button::Toggle).property_sensitive(), c.acts);
        EXPECT_EQ(FileList::button_text(FileList::Button::Toggle, shown), c.what);
        m_clicked.clear();
        m_list.click_button(Gtk::TreePath("1"), FileList::Button::Toggle);
        EXPECT_EQ(m_clicked.size(), c.acts ? 1u : 0u);
    }
    // Drawn again and again, the row under the pointer asks once.
    asked = 0;
    m_list.forget_toggle();
    for (int i = 0; i < 5; ++i)
        button(1, FileList::Button::Toggle);
    EXPECT_EQ(asked, 1);
    // Another row under the pointer asks for its own.
    m_list.hover(Gtk::TreePath("2"));
    button(2, FileList::Button::Toggle);
    EXPECT_EQ(asked, 2);
}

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

// OneDrive cannot hold the name: the row says why; once the state is
// another, the reason goes.
TEST_F(List, ANotSyncedRowSaysWhy)
{
    struct Unsyncable {
        std::string name;
        const char* why;
    } cases[] = {{"Caf\xe9", "not valid UTF-8"}, {"a?b", "does not allow"}};
    build(EntryState::NotSynced, {cases[0].name, cases[1].name});
    for (int row : {0, 1}) {
        SCOPED_TRACE(cases[row].why);
        const Gtk::TreePath path(std::to_string(row));
        EXPECT_NE(FileList::why_not_synced(*m_store->get_iter(path)).raw().find(cases[row].why), std::string::npos);
        set_state(row, EntryState::Synced);
        EXPECT_TRUE(FileList::why_not_synced(*m_store->get_iter(path)).empty());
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

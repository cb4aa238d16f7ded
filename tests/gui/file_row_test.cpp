/*
 * Checks how a file row looks and reacts inside a real window, both at rest, when it draws its own
 * content, and hovered, when it holds live labels, an image and buttons. Tests on the shared
 * fixture call build() first, which shows the row in a list and starts recording toggle requests.
 * hover() then sends a crossing event and runs the main loop until the action buttons appear, and
 * from there the button helpers can find them. Separate tests compare a resting row pixel by pixel
 * with ordinary widgets, and destroy a row while its hover timer is still pending.
 */
#include "ui/file_row.h"

#include <giomm/themedicon.h>
#include <gtkmm/icontheme.h>
#include <cairomm/surface.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>
#include <glibmm/convert.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "gui_helpers.h"
#include "support/test_support.h"

namespace {

using namespace gui_helpers;

// The entry's full path, which the row's signals must hand back unchanged; the shown name "Docs"
// is passed separately.
const std::string kPath = "/home/u/OneDrive/Docs";

Glib::RefPtr<Gdk::Pixbuf> entry_icon()
{
    // A 22 by 22 picture with alpha, filled with one opaque colour (the last byte, ff, is the
    // alpha). Each call makes a new object, so tests that compare icons by identity have to keep
    // the pointer they passed in.
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 22, 22);
    pixbuf->fill(0x3366ccff);
    return pixbuf;
}

// A row inside a shown window, as the main window's list holds it.
class Row : public ::testing::Test {
protected:
    // Must run before any other helper, since they dereference m_row. It returns once the row is
    // mapped or the wait gives up; the result of the wait is not checked here.
    void build(EntryState status, const std::string& path = kPath, const Glib::ustring& name = "Docs")
    {
        m_icon = entry_icon();
        // Managed, so the list owns the row after append() and the fixture keeps a plain pointer
        // to it.
        m_row = Gtk::make_managed<FileRow>(m_icon, name, status, path);
        m_list.append(*m_row);
        m_window.add(m_list);
        m_window.set_default_size(400, 60);
        m_window.show_all();
        test_support::run_main_loop_until([this] { return m_row->get_mapped(); });
        // Records the last toggle request, so a test can tell both that the signal came and which
        // way it asked.
        m_row->signal_toggle_sync.connect([this](const std::string& path, bool enable) {
            m_toggled_path = path;
            m_toggle_enable = enable;
        });
    }

    // Finds a button by its exact tooltip, or returns null when the row holds none, as at rest.
    // Call hover() first.
    Gtk::Button* button(const char* tooltip)
    {
        return find_first<Gtk::Button>(*m_row, [tooltip](Gtk::Button& b) { return b.get_tooltip_text() == tooltip; });
    }
    // Takes the last button in the tree walk, because the toggle's tooltip changes with the state
    // and cannot serve as a key. At rest the row has no buttons and back() on an empty vector is
    // undefined, so hover() has to come first.
    Gtk::Button* toggle_button() { return find_all<Gtk::Button>(*m_row).back(); }
    std::string toggle_icon() { return image_icon_name(*toggle_button()->get_image()); }
    static std::string image_icon_name(Gtk::Widget& widget)
    {
        // The reference cast throws std::bad_cast if the button's image is some other widget,
        // which fails the test instead of comparing an empty name.
        auto& image = dynamic_cast<Gtk::Image&>(widget);
        // An image may be set by plain icon name or by a GIcon with fallbacks; both forms give the
        // requested name here, so callers need not know which one the row chose. Other kinds, such
        // as a pixbuf, give an empty string.
        if (image.get_storage_type() == Gtk::IMAGE_ICON_NAME)
            return image.property_icon_name().get_value();
        // A themed icon with fallbacks: the name asked for first.
        if (auto themed = Glib::RefPtr<Gio::ThemedIcon>::cast_dynamic(toggle_gicon(image)))
            return std::vector<Glib::ustring>(themed->get_names()).at(0);
        return {};
    }
    static Glib::RefPtr<Gio::Icon> toggle_gicon(Gtk::Image& image)
    {
        // Null unless the image really stores a GIcon, so a null result also tells the caller that
        // the icon was set in another way.
        return image.get_storage_type() == Gtk::IMAGE_GICON ? Glib::RefPtr<Gio::Icon>::cast_dynamic(
                                                                  image.property_gicon().get_value())
                                                            : Glib::RefPtr<Gio::Icon>();
    }
    // The row at rest draws its icon; while hovered, its first image shows it.
    bool shows_entry_icon()
    {
        // At rest there is no image widget and shown_icon() alone decides. While hovered both must
        // agree. The comparison is of pointers, not pixels, so an equal copy of the icon would not
        // pass.
        auto* image = find_first<Gtk::Image>(*m_row);
        return m_row->shown_icon() == m_icon && (!image || image->get_pixbuf() == m_icon);
    }
    // A row at rest holds no stack: it shows its state.
    std::string visible_page()
    {
        auto* stack = find_first<Gtk::Stack>(*m_row);
        return stack ? stack->get_visible_child_name() : "status";
    }
    // The list marks the row under the pointer from its own crossings.
    Gtk::Widget& crossed() { return m_list; }
    // Rests the pointer on the row until its buttons show.
    void hover()
    {
        // The nonlinear detail stands for a pointer coming from an unrelated window, a true entry
        // into the list rather than a move between the list and its children.
        cross(crossed(), GDK_ENTER_NOTIFY, GDK_NOTIFY_NONLINEAR);
        // A failed ASSERT returns from this helper only; the calling test goes on, so its later
        // checks may fail as well.
        ASSERT_TRUE(test_support::run_main_loop_until([this] { return visible_page() == "actions"; }));
    }

    Gtk::Window m_window;
    Gtk::ListBox m_list;
    Glib::RefPtr<Gdk::Pixbuf> m_icon;
    // Not owned: the list holds the row. Null until build() has run.
    FileRow* m_row = nullptr;
    // Empty until the toggle signal arrives, which keeps "never announced" apart from "announced
    // with an empty path".
    std::optional<std::string> m_toggled_path;
    bool m_toggle_enable = false;
};

TEST_F(Row, ShowsNameStatusAndEntryIcon)
{
    build(EntryState::Synced);
    EXPECT_EQ(m_row->get_name(), "Docs");
    EXPECT_EQ(m_row->get_status_text(), "Synced");
    EXPECT_EQ(m_row->get_full_path(), kPath);
    EXPECT_TRUE(shows_entry_icon());
    EXPECT_EQ(visible_page(), "status");
    // The same facts are checked again after hovering, because the name, status and icon now come
    // from widgets instead of the row's own drawing.
    hover();
    EXPECT_NE(find_label(*m_row, "Docs"), nullptr);
    EXPECT_NE(find_label(*m_row, "Synced"), nullptr);
    EXPECT_TRUE(shows_entry_icon());
}

TEST_F(Row, ActionButtonsAnnounceTheFullPath)
{
    build(EntryState::Synced);
    std::string opened, synced;
    m_row->signal_open_location.connect([&opened](const std::string& path) { opened = path; });
    m_row->signal_force_sync.connect([&synced](const std::string& path) { synced = path; });
    hover();
    // These are ASSERTs because the lines below dereference the buttons; a missing one ends the
    // test instead of crashing it.
    ASSERT_NE(button("Open file location"), nullptr);
    ASSERT_NE(button("Force Sync"), nullptr);
    EXPECT_EQ(image_icon_name(*button("Open file location")->get_image()), "folder-open-symbolic");
    EXPECT_EQ(image_icon_name(*button("Force Sync")->get_image()), "view-refresh-symbolic");
    button("Open file location")->clicked();
    button("Force Sync")->clicked();
    EXPECT_EQ(opened, kPath);
    EXPECT_EQ(synced, kPath);
}

// What a state must look like on a hovered row. The tooltip also gives the expected request:
// "Enable Sync" means the click must pass true, any other text false.
struct StatusLook {
    EntryState status;
    const char* toggle_tooltip;
    const char* toggle_icon;
    bool progress_icon;
};

class RowStatus : public Row, public ::testing::WithParamInterface<StatusLook> {};

// Built with one state, then moved to the parameter's: the toggle follows
// Skipped, the icon the in-progress states; the text is the state's.
TEST_P(RowStatus, ToggleAndIconFollowTheText)
{
    const auto& look = GetParam();
    build(EntryState::Synced);
    // Set before hovering, so the widgets are created from a state that had already changed. The
    // second half of the test covers the other order.
    m_row->set_state(look.status);
    hover();
    EXPECT_EQ(m_row->state(), look.status);
    EXPECT_EQ(m_row->get_status_text(), entry_state_text(look.status));
    EXPECT_EQ(toggle_button()->get_tooltip_text(), look.toggle_tooltip);
    EXPECT_EQ(toggle_icon(), look.toggle_icon);
    EXPECT_EQ(shows_entry_icon(), !look.progress_icon);
    EXPECT_TRUE(m_row->shows_state(look.status));

    // The click only announces the request; the path and direction are read from what the
    // fixture's handler stored.
    toggle_button()->clicked();
    ASSERT_TRUE(m_toggled_path);
    EXPECT_EQ(*m_toggled_path, kPath);
    EXPECT_EQ(m_toggle_enable, std::string(look.toggle_tooltip) == "Enable Sync");

    // Changed while hovered, the row's widgets follow too.
    m_row->set_state(EntryState::Synced);
    // Going through Synced first makes this a real change for the other states: Uploading, for
    // instance, goes Uploading, Synced, Uploading, and the existing label, toggle and icon must
    // follow both steps.
    m_row->set_state(look.status);
    // The status label is the last label in the walk, after the name.
    EXPECT_EQ(find_all<Gtk::Label>(*m_row).back()->get_text(), entry_state_text(look.status));
    EXPECT_EQ(toggle_button()->get_tooltip_text(), look.toggle_tooltip);
    EXPECT_EQ(toggle_icon(), look.toggle_icon);
    EXPECT_EQ(shows_entry_icon(), !look.progress_icon);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RowStatus,
    ::testing::Values(StatusLook{EntryState::Synced, "Disable Sync", "folder", false},
                      StatusLook{EntryState::Skipped, "Enable Sync", "emblem-prohibited", false},
                      StatusLook{EntryState::Uploading, "Disable Sync", "folder", true},
                      StatusLook{EntryState::Downloading, "Disable Sync", "folder", true},
                      StatusLook{EntryState::Pending, "Disable Sync", "folder", true},
                      StatusLook{EntryState::Syncing, "Disable Sync", "folder", true},
                      StatusLook{EntryState::OnlineOnly, "Disable Sync", "folder", false},
                      StatusLook{EntryState::Unknown, "Disable Sync", "folder", false}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them to
        // be unique, so a space becomes an underscore: "Not synced" would turn into "Not_synced".
        std::string name;
        // The cast below matters because std::isalnum is undefined for negative values, which a
        // plain char can hold for non-ASCII bytes.
        for (char c : std::string(entry_state_text(info.param.status)))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(Row, BuiltSkippedOffersToEnable)
{
    // Here the state comes through the constructor alone, without set_state(), so the first set of
    // widgets has to get the Skipped toggle right by itself.
    build(EntryState::Skipped);
    hover();
    EXPECT_EQ(toggle_button()->get_tooltip_text(), "Enable Sync");
    EXPECT_EQ(toggle_icon(), "emblem-prohibited");
    toggle_button()->clicked();
    ASSERT_TRUE(m_toggled_path);
    EXPECT_TRUE(m_toggle_enable);
}

// Adwaita and hicolor have no "emblem-prohibited"; the button must still show
// an icon the theme has, not GTK's missing-image picture.
TEST_F(Row, SkippedToggleShowsAnIconTheThemeHas)
{
    build(EntryState::Skipped);
    hover();
    // toggle_gicon() is null for an image set by plain name, so the next check also requires an
    // icon that can carry fallbacks.
    auto gicon = toggle_gicon(dynamic_cast<Gtk::Image&>(*toggle_button()->get_image()));
    ASSERT_TRUE(gicon);
    EXPECT_TRUE(Gtk::IconTheme::get_default()->lookup_icon(gicon, 16, Gtk::ICON_LOOKUP_USE_BUILTIN));
}

// An excluded folder that the live output shows in transfer asks to be
// disabled: the decision reads the state shown at click time.
TEST_F(Row, ToggleDecidesFromTheTextShownAtClickTime)
{
    build(EntryState::Skipped);
    m_row->set_state(EntryState::Uploading);
    hover();
    toggle_button()->clicked();
    ASSERT_TRUE(m_toggled_path);
    EXPECT_FALSE(m_toggle_enable);
}

// An entry OneDrive cannot hold says why in its tooltip, and its toggle is
// off: there is nothing to exclude. Once its state is another, both go.
struct Unsyncable {
    // Raw filename bytes, which need not be valid UTF-8; hence std::string and not Glib::ustring.
    std::string path;
    const char* why;
};

class NotSyncedRow : public Row, public ::testing::WithParamInterface<Unsyncable> {};

TEST_P(NotSyncedRow, SaysWhyAndOffersNoToggle)
{
    const Unsyncable& c = GetParam();
    // The name is converted to displayable UTF-8 for the label, while the path keeps its original
    // bytes so the row can still judge them.
    build(EntryState::NotSynced, c.path, Glib::filename_display_basename(c.path));
    EXPECT_EQ(m_row->get_status_text(), "Not synced");
    // Only a fragment of the reason is looked for, and in the raw bytes; the accessible
    // description must carry it too, for users who cannot see a tooltip.
    EXPECT_NE(m_row->get_tooltip_text().raw().find(c.why), std::string::npos) << m_row->get_tooltip_text();
    EXPECT_NE(m_row->get_accessible()->get_description().raw().find(c.why), std::string::npos);
    hover();
    EXPECT_FALSE(toggle_button()->get_sensitive());
    // clicked() emits the signal from code rather than through pointer input, so this checks that
    // no request goes out even when the button is activated that way.
    toggle_button()->clicked();
    EXPECT_FALSE(m_toggled_path);

    // Still hovered, so the same widgets have to switch to sensitive and back as the state leaves
    // NotSynced and returns.
    m_row->set_state(EntryState::Synced);
    EXPECT_FALSE(m_row->get_has_tooltip());
    EXPECT_TRUE(toggle_button()->get_sensitive());
    m_row->set_state(EntryState::NotSynced);
    EXPECT_FALSE(toggle_button()->get_sensitive());
}

// One case for each reason: \xe9 on its own is an incomplete UTF-8 sequence, and "a?b" is valid
// text with a character the service refuses.
INSTANTIATE_TEST_SUITE_P(Names, NotSyncedRow,
                         ::testing::Values(Unsyncable{"/home/u/OneDrive/Caf\xe9", "not valid UTF-8"},
                                           Unsyncable{"/home/u/OneDrive/a?b", "does not allow"}));

TEST_F(Row, SyncedAfterUploadingRestoresTheEntryIcon)
{
    build(EntryState::Synced);
    // No hover here, so the icon is judged by what the resting row says it draws.
    m_row->set_state(EntryState::Uploading);
    EXPECT_FALSE(shows_entry_icon());
    m_row->set_state(EntryState::Synced);
    EXPECT_TRUE(shows_entry_icon());
}

// Built with an in-progress state the row still shows the entry's own icon,
// so setting that same state again is a visible change.
TEST_F(Row, BuiltInProgressDoesNotYetShowTheProgressIcon)
{
    build(EntryState::Uploading);
    EXPECT_TRUE(shows_entry_icon());
    // shows_state() reports what is on screen, not just the stored state: the state is Uploading,
    // but the progress icon is still missing, so neither Uploading nor Synced counts as shown.
    EXPECT_FALSE(m_row->shows_state(EntryState::Uploading));
    EXPECT_TRUE(m_row->shows_state(EntryState::Synced) == false);
    m_row->set_state(EntryState::Uploading);
    EXPECT_TRUE(m_row->shows_state(EntryState::Uploading));
}

TEST_F(Row, EnteringAndLeavingWithinTheSettleTimeShowsNothingNew)
{
    build(EntryState::Synced);
    // Both events are delivered without running the main loop in between, so the hover timer
    // cannot fire before the pointer has left.
    cross(crossed(), GDK_ENTER_NOTIFY, GDK_NOTIFY_NONLINEAR);
    cross(crossed(), GDK_LEAVE_NOTIFY, GDK_NOTIFY_NONLINEAR);
    // Well past the 100 ms the timer waits.
    test_support::run_main_loop_until([] { return false; }, 400);
    EXPECT_EQ(visible_page(), "status");
}

TEST_F(Row, LeavingIntoOwnChildKeepsTheActions)
{
    build(EntryState::Synced);
    hover();
    // The inferior detail means the pointer went into a child window of the list, so it is still
    // over the row and the actions must stay after the wait. The nonlinear leave further down is a
    // real departure.
    cross(crossed(), GDK_LEAVE_NOTIFY, GDK_NOTIFY_INFERIOR);
    test_support::run_main_loop_until([] { return false; }, 400);
    EXPECT_EQ(visible_page(), "actions");
    cross(crossed(), GDK_LEAVE_NOTIFY, GDK_NOTIFY_NONLINEAR);
    EXPECT_TRUE(test_support::run_main_loop_until([this] { return visible_page() == "status"; }));
    // Once the state has faded back in, the row lets its widgets go.
    EXPECT_TRUE(test_support::run_main_loop_until([this] { return !m_row->holds_widgets(); }));
}

// The real pointer on the test's display: resting on the row brings the
// buttons, moving onto a button keeps them, moving away brings the text back.
TEST_F(Row, RealPointerHover)
{
    build(EntryState::Synced);
    // Parks the pointer away from the small window first, so the next move is a true entry even if
    // an earlier test left the pointer over the row.
    ASSERT_TRUE(xdotool("mousemove --sync 1200 700"));
    ASSERT_TRUE(move_pointer_to(*m_row));
    ASSERT_TRUE(test_support::run_main_loop_until([this] { return visible_page() == "actions"; }, 10000));

    test_support::run_main_loop_until([] { return false; }, 300);  // let the cross-fade end
    ASSERT_TRUE(move_pointer_to(*button("Force Sync")));
    test_support::run_main_loop_until([] { return false; }, 400);
    EXPECT_EQ(visible_page(), "actions");

    std::string synced;
    // Connected before the click, since the signal may arrive as soon as the main loop runs.
    m_row->signal_force_sync.connect([&synced](const std::string& path) { synced = path; });
    ASSERT_TRUE(click(*button("Force Sync")));
    EXPECT_TRUE(test_support::run_main_loop_until([&synced] { return !synced.empty(); }, 10000));

    ASSERT_TRUE(xdotool("mousemove --sync 1200 700"));
    EXPECT_TRUE(test_support::run_main_loop_until([this] { return visible_page() == "status"; }, 10000));
}

// The widgets a resting row stands for, put together as the row puts its own
// together while hovered: at rest it must look exactly like them.
Gtk::ListBoxRow& widget_row(const Glib::RefPtr<Gdk::Pixbuf>& icon, const Glib::ustring& name, EntryState state)
{
    // The row and its children are managed, so the caller must put the returned row into a
    // container, which then owns it.
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    box->pack_start(*Gtk::make_managed<Gtk::Image>(icon), Gtk::PACK_SHRINK);
    auto* name_label = Gtk::make_managed<Gtk::Label>(name);
    name_label->set_halign(Gtk::ALIGN_START);
    name_label->set_ellipsize(Pango::ELLIPSIZE_END);
    box->pack_start(*name_label, Gtk::PACK_EXPAND_WIDGET);
    auto* status = Gtk::make_managed<Gtk::Label>(entry_state_text(state));
    status->get_style_context()->add_class("dim-label");
    status->set_halign(Gtk::ALIGN_END);
    status->set_xalign(1.0f);
    status->set_hexpand(false);
    status->set_width_chars(12);
    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 5);
    // These buttons are not seen in the comparison but still count: a stack by default asks for
    // the size of its largest page, so they set the room reserved beside the name. That is why
    // "folder" will do even for a Skipped row.
    for (const char* icon_name : {"folder-open-symbolic", "view-refresh-symbolic", "folder"}) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_image(*Gtk::make_managed<Gtk::Image>(Glib::ustring(icon_name), Gtk::ICON_SIZE_BUTTON));
        button->set_relief(Gtk::RELIEF_NONE);
        actions->pack_start(*button, Gtk::PACK_SHRINK);
    }
    auto* stack = Gtk::make_managed<Gtk::Stack>();
    stack->add(*status, "status");
    stack->add(*actions, "actions");
    box->pack_start(*stack, Gtk::PACK_SHRINK);
    row->add(*box);
    row->show_all();
    // Comes after show_all() because a stack does not switch to a child that is not visible.
    stack->set_visible_child("status");
    return *row;
}

// Draws the widget into an off-screen image of its allocated size and copies the bytes. The widget
// must already have been given its size. At 400 by 60 with four bytes per pixel, the stride is
// 1600 and the result 96000 bytes. New image surfaces start out transparent, so areas left undrawn
// compare equal.
std::vector<unsigned char> pixels_of(Gtk::Widget& widget)
{
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(),
                                               widget.get_allocated_height());
    gtk_widget_draw(widget.gobj(), Cairo::Context::create(surface)->cobj());
    // Finishes pending drawing before the memory is read directly.
    surface->flush();
    const unsigned char* data = surface->get_data();
    return std::vector<unsigned char>(data, data + surface->get_stride() * surface->get_height());
}

struct LookCase {
    const char* name;
    EntryState state;
    int window_width;
};

class RestingLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(RestingLook, MatchesItsWidgets)
{
    const LookCase& look = GetParam();
    auto icon = entry_icon();
    Gtk::Window window;
    Gtk::ListBox list;
    // Keeps either row from taking on the selected style, which would make their pixels differ.
    list.set_selection_mode(Gtk::SELECTION_NONE);
    auto* row = Gtk::make_managed<FileRow>(icon, look.name, look.state, kPath);
    list.append(*row);
    Gtk::ListBoxRow& reference = widget_row(icon, look.name, look.state);
    // Both rows share one list, and so the same width and the same style rules.
    list.append(reference);
    window.add(list);
    window.set_default_size(look.window_width, 60);
    window.show_all();
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return row->get_mapped() && reference.get_mapped(); }));
    // Lets remaining layout and drawing work run before anything is measured.
    test_support::run_main_loop_until([] { return false; }, 100);

    int row_minimum = 0, row_natural = 0, reference_minimum = 0, reference_natural = 0;
    row->get_preferred_width(row_minimum, row_natural);
    reference.get_preferred_width(reference_minimum, reference_natural);
    // The requested widths are compared as well as the allocated ones: the list stretches both
    // rows to its own width, which would hide a difference in what they ask for.
    EXPECT_EQ(row_minimum, reference_minimum);
    EXPECT_EQ(row_natural, reference_natural);
    // Sizes are asserted first, since images of different size cannot match and the pixel check
    // would not say why.
    ASSERT_EQ(row->get_allocated_height(), reference.get_allocated_height());
    ASSERT_EQ(row->get_allocated_width(), reference.get_allocated_width());
    // Makes sure the row is drawing itself; if it held widgets, the comparison would prove nothing
    // about the resting look.
    EXPECT_FALSE(row->holds_widgets());
    // Compared inside EXPECT_TRUE so that a failure prints the name and not thousands of bytes.
    EXPECT_TRUE(pixels_of(*row) == pixels_of(reference)) << look.name;
}

// The long name in a 300 pixel window forces the ellipsis, so the row must cut the text at the
// same point as a label does; the short names leave spare room instead.
INSTANTIATE_TEST_SUITE_P(
    Rows, RestingLook,
    ::testing::Values(LookCase{"Docs", EntryState::Synced, 400},
                      LookCase{"Photos", EntryState::Skipped, 400},
                      LookCase{"Holiday pictures", EntryState::Downloading, 400},
                      LookCase{"A name far too long for the room the window leaves it, so it ends in an ellipsis",
                               EntryState::Uploading, 300},
                      LookCase{"x", EntryState::OnlineOnly, 250}));

TEST(RowLifetime, PendingHoverTimerDiesWithTheRow)
{
    Gtk::Window window;
    // Owned by the test and not managed, so the moment of destruction is under its control.
    auto row = std::make_unique<FileRow>(entry_icon(), "Docs", EntryState::Synced, kPath);
    window.add(*row);
    window.show_all();
    test_support::run_main_loop_until([&row] { return row->get_mapped(); });
    // Called directly, without an event, to start the timer; the loop does not run again until the
    // row is gone.
    row->on_enter(nullptr);
    // Taken out of the window before it is destroyed, so the window does not keep a child that no
    // longer exists.
    window.remove();
    row.reset();
    // The 100 ms timer would run into freed memory (AddressSanitizer says so).
    test_support::run_main_loop_until([] { return false; }, 300);
    SUCCEED();
}

}  // namespace

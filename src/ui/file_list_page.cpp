/*
 * Moves one tree view between the folders of the sync directory and turns its rows' buttons, menu
 * and keys into navigation or intents. Each way in ends in show_view, which swaps the FolderView
 * in m_shown, and show_model then gives the list that view's rows, filtered by the search text.
 * Navigation updates m_back before calling show_view, because the enabled state of the back action
 * is worked out there. A scroll place or cursor row that cannot be applied yet waits in
 * m_scroll_to or m_cursor_wanted until layout or row insertion makes it possible.
 */
#include "ui/file_list_page.h"

#include <giomm/menu.h>
#include <giomm/menuitem.h>
#include <glib/gi18n.h>
#include <glibmm/miscutils.h>
#include <glibmm/utility.h>
#include <glibmm/variant.h>

#include "core/intents.h"
#include "core/sync_model.h"
#include "ui/main_window.h"

namespace {

constexpr guint kMouseBackButton = 8;

// The modifiers that tell shortcuts apart (not Caps Lock or Num Lock).
guint shortcut_modifiers(const GdkEventKey* event) { return event->state & gtk_accelerator_get_default_mod_mask(); }

// The prefixed form, prefix, dot and name, is how menu items address an action in a group inserted
// under that prefix.
std::string intent(const char* name) { return std::string(MainWindow::intent_prefix) + "." + name; }

std::string page_action(const char* name) { return std::string(FileListPage::action_prefix) + "." + name; }

// An item of the context menu acting on `path`. A name that is not UTF-8
// cannot travel as an action's parameter: its item stays grey.
void add_item(const Glib::RefPtr<Gio::Menu>& section, const Glib::ustring& label, const std::string& action,
              const std::string& path)
{
    auto item = Gio::MenuItem::create(label, "");
    if (Intents::path_fits(path))
        item->set_action_and_target(action, Glib::Variant<Glib::ustring>::create(path));
    else
        item->set_action(page_action("none"));
    section->append_item(item);
}

void set_enabled(const Glib::RefPtr<Gio::SimpleActionGroup>& group, const char* name, bool enabled)
{
    // The name must be one that add_actions registered: lookup_action gives a null pointer for
    // another, and the result is used unchecked. The cast is needed because the enabled state can
    // be set on a SimpleAction, not on the Action interface.
    Glib::RefPtr<Gio::SimpleAction>::cast_dynamic(group->lookup_action(name))->set_enabled(enabled);
}

std::string parent_of(const std::string& relative_dir)
{
    // "a/b/c" gives "a/b"; "a" has no slash and gives "", the top folder.
    const std::string::size_type slash = relative_dir.rfind('/');
    return slash == std::string::npos ? std::string() : relative_dir.substr(0, slash);
}

}  // namespace

// The order in the body matters: the actions must exist before show_view enables or disables them,
// and m_shown stays null until show_view runs at the end, so nothing earlier may ask for the shown
// folder. The path bar's root is named after the last component of the sync directory, so
// "/home/u/Sync" shows as "Sync"; an empty directory falls back to a fixed name.
FileListPage::FileListPage(SyncModel& model, const std::string& sync_dir)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      m_model(model),
      m_sync_dir(sync_dir),
      m_actions(Gio::SimpleActionGroup::create()),
      m_bar(Gtk::ORIENTATION_HORIZONTAL, 6),
      m_path_bar(sync_dir.empty() ? Glib::ustring(_("OneDrive"))
                                  : Glib::convert_return_gchar_ptr_to_ustring(
                                        g_filename_display_basename(sync_dir.c_str())))
{
    add_actions();
    m_back_button.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
    m_back_button.set_tooltip_text(_("Back"));
    m_back_button.get_accessible()->set_name(_("Back"));
    gtk_actionable_set_action_name(GTK_ACTIONABLE(m_back_button.gobj()), page_action("back").c_str());
    m_bar.pack_start(m_back_button, Gtk::PACK_SHRINK);
    m_bar.pack_start(m_path_bar, Gtk::PACK_SHRINK);
    m_bar.set_margin_bottom(6);
    m_path_bar.signal_chosen().connect(sigc::mem_fun(*this, &FileListPage::browse));
    pack_start(m_bar, Gtk::PACK_SHRINK);

    m_search_entry.set_placeholder_text(_("Search this folder"));
    m_search_entry.get_accessible()->set_name(_("Search this folder"));
    m_search_bar.add(m_search_entry);
    m_search_bar.connect_entry(m_search_entry);
    m_search_bar.set_show_close_button(true);
    m_search_entry.signal_search_changed().connect(sigc::mem_fun(*this, &FileListPage::show_model));
    // Runs however the bar is closed, by its close button, by Escape or from code. The full folder
    // comes back and the focus returns to the list, so that the next keys act on rows.
    m_search_bar.property_search_mode_enabled().signal_changed().connect([this] {
        if (m_search_bar.get_search_mode())
            return;
        m_search_entry.set_text("");
        show_model();
        m_list.grab_focus();
    });
    pack_start(m_search_bar, Gtk::PACK_SHRINK);

    m_list.get_accessible()->set_name(_("Files"));
    m_scrolled_window.add(m_list);
    m_scrolled_window.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    pack_start(m_scrolled_window, Gtk::PACK_EXPAND_WIDGET);
    // The adjustment's changed signal tells of new limits, not of scrolling, so every new layout
    // of the list gives a waiting scroll place another try.
    m_scrolled_window.get_vadjustment()->signal_changed().connect(sigc::mem_fun(*this, &FileListPage::restore_scroll));

    m_list.set_toggle_of([this](const Gtk::TreeRow& row) { return toggle_of(row); });
    // The connection is kept because sigc does not track what a lambda captures: the destructor
    // has to disconnect it, or a later rule change would call into a destroyed page.
    m_exclusions_changed = m_model.exclusions().signal_changed().connect(
        [this](const std::string&, bool) { m_list.forget_toggle(); });
    m_list.signal_row_activated().connect(sigc::mem_fun(*this, &FileListPage::on_row_activated));
    m_list.signal_button_clicked().connect(sigc::mem_fun(*this, &FileListPage::on_button_clicked));
    m_list.signal_menu_asked().connect(sigc::mem_fun(*this, &FileListPage::on_menu_asked));
    // The false argument runs this handler before the tree view's own, which would otherwise
    // consume keys such as BackSpace. The page's handler below is connected after the default one,
    // and so gets what the focused widget left unhandled.
    m_list.signal_key_press_event().connect(sigc::mem_fun(*this, &FileListPage::on_list_key), false);
    m_list.signal_button_press_event().connect(sigc::mem_fun(*this, &FileListPage::on_list_button), false);
    signal_key_press_event().connect(sigc::mem_fun(*this, &FileListPage::on_page_key));

    auto& view = m_views[""];
    view = std::make_unique<FolderView>(m_model, m_sync_dir, "");
    show_view(*view);
}

FileListPage::~FileListPage()
{
    m_exclusions_changed.disconnect();
    if (m_menu)
        m_menu->detach();
    // The list lets go of the models before they go.
    m_row_changed.disconnect();
    m_row_inserted.disconnect();
    // m_views is declared after m_list and is therefore destroyed before it; without this the list
    // would still be showing a model while the views go.
    m_list.unset_model();
}

void FileListPage::add_actions()
{
    m_actions->add_action_with_parameter(
        "browse", Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& parameter) {
            browse(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get());
        });
    m_actions->add_action("back", [this] { go_back(); });
    m_actions->add_action("up", [this] { go_up(); });
    // The action of items that cannot act; never enabled.
    m_actions->add_action("none")->set_enabled(false);
    insert_action_group(action_prefix, m_actions);
}

void FileListPage::browse(const std::string& relative_dir)
{
    // Asking for the folder already shown adds nothing to the history. Closing the search brings
    // back rows it had filtered out, which show_entry relies on to find its entry.
    if (relative_dir == shown_folder()) {
        m_search_bar.set_search_mode(false);
        return;
    }
    m_back.push_back(shown_folder());
    // Indexing creates an empty pointer on the first visit, filled just below. Views are never
    // removed from the map, so m_shown and the names in m_back stay valid.
    auto& view = m_views[relative_dir];
    if (!view)
        view = std::make_unique<FolderView>(m_model, m_sync_dir, relative_dir);
    show_view(*view);
}

void FileListPage::show_entry(const std::string& relative_path)
{
    if (relative_path.empty()) {
        browse("");
        m_scrolled_window.get_vadjustment()->set_value(0.0);
        // Drops a scroll place still waiting from browse, which a later layout would otherwise
        // apply over the move to the top.
        m_scroll_to = -1.0;
        const auto first = m_list.get_model()->children().begin();
        if (first)
            m_list.set_cursor(m_list.get_model()->get_path(first));
        m_list.grab_focus();
        return;
    }
    browse(parent_of(relative_path));
    // "docs/a.txt" is looked up as "a.txt" in the folder "docs"; a path with no slash is itself
    // the name, in the top folder.
    const std::string::size_type slash = relative_path.rfind('/');
    const std::string name = slash == std::string::npos ? relative_path : relative_path.substr(slash + 1);
    // A folder still being read or listed: its row takes the cursor when it comes.
    if (!put_cursor_on(name))
        m_cursor_wanted = name;
    m_list.grab_focus();
}

bool FileListPage::put_cursor_on(const std::string& name)
{
    const auto model = m_list.get_model();
    for (const auto& row : model->children()) {
        if (std::string(row[FileList::columns().name]) == name) {
            put_cursor_at(model->get_path(row));
            return true;
        }
    }
    return false;
}

// The row in sight rather than the place the folder was left at.
void FileListPage::put_cursor_at(const Gtk::TreePath& path)
{
    // With a place still waiting, the next layout would scroll away from this row.
    m_scroll_to = -1.0;
    m_list.set_cursor(path);
    m_list.scroll_to_row(path);
    // The wish is met once: the same name inserted again later must not pull the cursor from where
    // the user has moved it.
    m_cursor_wanted.clear();
}

void FileListPage::on_row_inserted(const Gtk::TreePath& path, const Gtk::TreeIter& row)
{
    describe_if_unsyncable(path, row);
    // The check for empty keeps a row with an empty name from matching when no cursor is wanted.
    if (!m_cursor_wanted.empty() && std::string((*row)[FileList::columns().name]) == m_cursor_wanted)
        put_cursor_at(path);
}

bool FileListPage::go_back()
{
    // With no history, as after starting at the top and having gone back all the way, Back means
    // the parent folder.
    if (m_back.empty())
        return go_up();
    // A copy, since pop_back destroys the string. show_view is called directly because browse
    // would push the folder being left onto the history again.
    const std::string previous = m_back.back();
    m_back.pop_back();
    show_view(*m_views.at(previous));
    return true;
}

bool FileListPage::go_up()
{
    if (shown_folder().empty())
        return false;
    // Going through browse records the folder left: from "a/b" this shows "a", and Back then
    // returns to "a/b".
    browse(parent_of(shown_folder()));
    return true;
}

void FileListPage::show_view(FolderView& view)
{
    // Null only on the constructor's call, when no folder is being left.
    if (m_shown)
        m_shown->scrolled_to = m_scrolled_window.get_vadjustment()->get_value();
    // Set before the search is cleared: clearing can call show_model through the entry's signals,
    // and that must already read the new folder.
    m_shown = &view;
    m_cursor_wanted.clear();
    m_search_entry.set_text("");
    m_search_bar.set_search_mode(false);
    // Called outright because an entry that was already empty sends no change signal.
    show_model();
    m_path_bar.show_folder(view.relative_dir());
    // Back is also offered with an empty history below the top, since go_back then goes up.
    set_enabled(m_actions, "back", !m_back.empty() || !view.relative_dir().empty());
    set_enabled(m_actions, "up", !view.relative_dir().empty());
    m_scroll_to = view.scrolled_to;
    restore_scroll();
    const auto first = m_list.get_model()->children().begin();
    if (first)
        m_list.set_cursor(m_list.get_model()->get_path(first));
}

// The model shown: the folder's rows, or those the search leaves.
void FileListPage::show_model()
{
    const auto model = m_shown->shown(m_search_entry.get_text());
    // Setting the same model again would cost the list its cursor and scroll place, so the model
    // is replaced, and the row signals reconnected, only when it differs.
    if (m_list.get_model() != model) {
        m_row_changed.disconnect();
        m_row_inserted.disconnect();
        m_list.set_model(model);
        m_row_changed = model->signal_row_changed().connect(
            sigc::mem_fun(*this, &FileListPage::describe_if_unsyncable));
        m_row_inserted = model->signal_row_inserted().connect(
            sigc::mem_fun(*this, &FileListPage::on_row_inserted));
        describe_unsyncable_rows();
    }
    // The row under the pointer may now be another one or gone, so the buttons hide until the
    // pointer moves.
    m_list.hover(Gtk::TreePath());
}

// A screen reader reads why the client leaves an entry out where the
// pointer finds it in the tooltip: in the description of the row's state.
// The list's accessible drops its cells with the model, so the rows of a
// model newly shown are described again.
void FileListPage::describe_unsyncable_rows()
{
    const auto model = m_list.get_model();
    for (const auto& row : model->children())
        if (FileList::state_of(row) == EntryState::NotSynced)
            describe_if_unsyncable(model->get_path(row), row);
}

void FileListPage::describe_if_unsyncable(const Gtk::TreePath& path, const Gtk::TreeIter& row)
{
    // The list is flat, so a row's path has one index, and path[0] is its row in the accessible
    // table.
    if (FileList::state_of(*row) != EntryState::NotSynced || path.size() != 1)
        return;
    AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(m_list.gobj()));
    // Without accessibility support the accessible may be a plain object with no table in it.
    if (!ATK_IS_TABLE(table))
        return;
    AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), path[0], 1);
    if (!cell)
        return;
    atk_object_set_description(cell, FileList::why_not_synced(*row).c_str());
    // atk_table_ref_at hands over a reference, which is released here.
    g_object_unref(cell);
}

// A folder shown again is laid out anew; its place is taken back once the
// list is long enough again.
void FileListPage::restore_scroll()
{
    if (m_scroll_to < 0)
        return;
    auto adjustment = m_scrolled_window.get_vadjustment();
    // The furthest scroll value is the upper limit less one page. To return to 900 with a page of
    // 300, an upper limit of 1000 allows only 700, so the place keeps waiting; at 1400 it allows
    // 1100 and the place is applied. A place of 0 never has to wait.
    if (adjustment->get_upper() - adjustment->get_page_size() < m_scroll_to && m_scroll_to > 0)
        return;
    adjustment->set_value(m_scroll_to);
    m_scroll_to = -1.0;
}

// Enter or a double click: a folder opens in the list, a file with the
// desktop's application for it.
void FileListPage::on_row_activated(const Gtk::TreePath& path, Gtk::TreeViewColumn*)
{
    const Gtk::TreeRow row = *m_list.get_model()->get_iter(path);
    const std::string name = row[FileList::columns().name];
    if (row[FileList::columns().is_folder])
        browse(m_shown->relative_path(name));
    else
        activate_intent(Intents::open_entry, m_shown->full_path(name));
}

void FileListPage::on_button_clicked(const Gtk::TreeRow& row, FileList::Button button)
{
    const std::string name = row[FileList::columns().name];
    const std::string path = m_shown->full_path(name);
    switch (button) {
    case FileList::Button::Show:
        activate_intent(Intents::show_entry, path);
        break;
    case FileList::Button::SyncNow:
        activate_intent(Intents::sync_entry, path);
        break;
    case FileList::Button::Toggle:
        // The rules are asked again at the click, so the edit follows them as they are now; with
        // nothing to change the click does nothing.
        if (const char* edit = toggle_intent(toggle_of(row)))
            activate_intent(edit, path);
        break;
    }
}

// What the row's toggle would do, by the rules as the files hold them now.
Exclusions::Toggle FileListPage::toggle_of(const Gtk::TreeRow& row) const
{
    const std::string name = row[FileList::columns().name];
    return m_model.exclusions().toggle_of(m_shown->relative_path(name), row[FileList::columns().is_folder]);
}

const char* FileListPage::toggle_intent(const Exclusions::Toggle& toggle)
{
    switch (toggle.action) {
    case Exclusions::Toggle::Action::Exclude:
        return Intents::exclude;
    case Exclusions::Toggle::Action::Include:
        return Intents::include;
    case Exclusions::Toggle::Action::None:
        break;
    }
    return nullptr;
}

void FileListPage::activate_intent(const char* name, const std::string& path)
{
    // The same test add_item uses: a path that cannot be a parameter greys the menu item, and here
    // drops the click.
    if (Intents::path_fits(path))
        m_model.intents().activate(name, path);
}

// The row's actions, each the intent every other surface activates too, so
// that each item is grey exactly when the intent cannot be used.
Glib::RefPtr<Gio::Menu> FileListPage::menu_for(const Gtk::TreeRow& row)
{
    const std::string name = row[FileList::columns().name];
    const std::string path = m_shown->full_path(name);
    auto menu = Gio::Menu::create();
    auto opening = Gio::Menu::create();
    add_item(opening, _("Open"), intent(Intents::open_entry), path);
    if (row[FileList::columns().is_folder])
        add_item(opening, _("Open Folder in Nimbrel"), page_action("browse"), m_shown->relative_path(name));
    add_item(opening, _("Show in Files"), intent(Intents::show_entry), path);
    menu->append_section(opening);
    auto syncing = Gio::Menu::create();
    add_item(syncing, _("Sync Now"), intent(Intents::sync_entry), path);
    const Exclusions::Toggle toggle = toggle_of(row);
    const char* edit = toggle_intent(toggle);
    // With no edit to make, the action is the disabled one whatever add_item finds about the empty
    // path.
    add_item(syncing, toggle.menu_label(), edit ? intent(edit) : page_action("none"), edit ? path : std::string());
    menu->append_section(syncing);
    // Kept for describe_toggle_item, so that the description matches the label even if the rules
    // change meanwhile.
    m_menu_toggle = toggle;
    return menu;
}

// The menu's toggle item says what it would change, as the pointer's
// button does in its tooltip: for a screen reader in its description.
void FileListPage::describe_toggle_item()
{
    // A menu model carries no tooltips, so the finished widget is searched for by its label;
    // m_menu must already be built from menu_for.
    const Glib::ustring label = m_menu_toggle.menu_label();
    for (Gtk::Widget* child : m_menu->get_children()) {
        auto* item = dynamic_cast<Gtk::MenuItem*>(child);
        if (!item || item->get_label() != label)
            continue;
        item->set_tooltip_text(m_menu_toggle.description);
        item->get_accessible()->set_description(m_menu_toggle.description);
    }
}

void FileListPage::on_menu_asked(const Gtk::TreeRow& row, const GdkEventButton* event)
{
    const Gtk::TreePath path = m_list.get_model()->get_path(row);
    if (m_menu)
        m_menu->detach();
    m_menu = std::make_unique<Gtk::Menu>(menu_for(row));
    describe_toggle_item();
    // Attaching lets the items find their actions, looked up from the list through its parents:
    // the page's own group and the window's intents.
    m_menu->attach_to_widget(m_list);
    if (event) {
        // A button event is a member of the GdkEvent union and starts at the same address, which
        // makes the cast valid.
        m_menu->popup_at_pointer(reinterpret_cast<const GdkEvent*>(event));
        return;
    }
    // From the keyboard: under the row's name.
    Gdk::Rectangle area;
    m_list.get_cell_area(path, *m_list.get_column(0), area);
    m_list.scroll_to_row(path);
    m_menu->popup_at_rect(m_list.get_bin_window(), area, Gdk::GRAVITY_SOUTH_WEST, Gdk::GRAVITY_NORTH_WEST, nullptr);
    // Gives the arrow keys and a screen reader a place to start; with false, a grey first item
    // leaves nothing selected.
    m_menu->select_first(false);
}

void FileListPage::open_context_menu(const Gtk::TreePath& path)
{
    m_list.set_cursor(path);
    on_menu_asked(*m_list.get_model()->get_iter(path), nullptr);
}

void FileListPage::start_search()
{
    m_search_bar.set_search_mode(true);
    m_search_entry.grab_focus();
}

// The list's own keys come first: BackSpace and Delete mean something else
// to a tree view, and typing starts the search.
bool FileListPage::on_list_key(GdkEventKey* event)
{
    const guint modifiers = shortcut_modifiers(event);
    // Only BackSpace without modifiers goes back. It is reported as handled even at the top with
    // no history, or the tree view would act on it.
    if (modifiers == 0 && event->keyval == GDK_KEY_BackSpace) {
        go_back();
        return true;
    }
    // Nothing in the list deletes.
    if (event->keyval == GDK_KEY_Delete || event->keyval == GDK_KEY_KP_Delete)
        return true;
    if (on_page_key(event))
        return true;
    // Last, because the search bar may take any key that types text and open with it.
    return m_search_bar.handle_event(event);
}

// Alt+Left and Alt+Up count as handled even when there is nowhere to go, hence the "|| true", so
// no other widget acts on them.
bool FileListPage::on_page_key(GdkEventKey* event)
{
    const guint modifiers = shortcut_modifiers(event);
    if (modifiers == GDK_MOD1_MASK && (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left))
        return go_back() || true;
    if (modifiers == GDK_MOD1_MASK && (event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_KP_Up))
        return go_up() || true;
    // Lowering the key value lets Ctrl+F work with Caps Lock on, when the key arrives as "F"; with
    // Shift held the modifiers differ and it does not match.
    if (modifiers == GDK_CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_f) {
        start_search();
        return true;
    }
    return false;
}

bool FileListPage::on_list_button(GdkEventButton* event)
{
    // GTK sends extra double and triple press events besides the plain ones; counting only plain
    // presses goes back once per click.
    if (event->type != GDK_BUTTON_PRESS || event->button != kMouseBackButton)
        return false;
    go_back();
    return true;
}

#include "ui/main_window.h"

#include <gtkmm/separator.h>
#include <glib/gi18n.h>
#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include <glib.h>

#include "core/sync_model.h"
#include "version.h"

namespace {

// The modifiers that tell shortcuts apart (not Caps Lock or Num Lock).
Gdk::ModifierType shortcut_modifiers(const GdkEventKey* event)
{
    return Gdk::ModifierType(event->state & gtk_accelerator_get_default_mod_mask());
}

}  // namespace

MainWindow::MainWindow(SyncModel& model, const std::string& sync_dir)
    : m_model(model),
      m_accel_group(Gtk::AccelGroup::create()),
      m_files(model, sync_dir),
      m_activity_view(sync_dir),
      m_conflicts(model),
      m_header(model, m_pages),
      m_menu_bar(model, intent_prefix, m_accel_group),
      m_service_bar(model),
      m_status_line(model),
      m_quota_line(model.account_quota())
{
    set_title("Nimbrel");
    set_default_size(600, 400);
    set_border_width(10);
    add_accel_group(m_accel_group);
    // Each menu item is its intent's action: greyed while the model says the
    // intent cannot be used, and the shortcut goes through it as a click does.
    insert_action_group(intent_prefix, m_model.intents().group());

    m_pages.add(m_files, "files", _("Files"));
    m_pages.add(m_activity_view, "activity", _("Activity"));
    // A page of its own beside the files: the copies are the folder's
    // entries, and the switcher's mark says there are some from any page.
    m_pages.add(m_conflicts, "conflicts", _("Conflicts"));
    m_conflicts.signal_count_changed.connect(sigc::mem_fun(*this, &MainWindow::title_conflicts));
    title_conflicts(m_model.conflict_copies().copies().size());
    m_activity_view.signal_open_location.connect(
        [this](const std::string& path) { m_model.intents().activate(Intents::show_entry, path); });
    build_settings_bar();

    m_main_box.set_orientation(Gtk::ORIENTATION_VERTICAL);
    m_main_box.pack_start(m_menu_bar, Gtk::PACK_SHRINK, 0);
    m_main_box.pack_start(m_header, Gtk::PACK_SHRINK, 0);
    m_main_box.pack_start(m_settings_bar, Gtk::PACK_SHRINK, 0);
    m_main_box.pack_start(m_service_bar, Gtk::PACK_SHRINK, 0);
    m_main_box.pack_start(m_pages, Gtk::PACK_EXPAND_WIDGET, 0);
    m_footer.pack_start(m_status_line, Gtk::PACK_EXPAND_WIDGET);
    m_footer.pack_end(m_quota_line, Gtk::PACK_SHRINK);
    m_main_box.pack_end(m_footer, Gtk::PACK_SHRINK);
    m_main_box.pack_end(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    add(m_main_box);

    // After the default handler, so a focused widget's own Escape comes first.
    signal_key_press_event().connect(sigc::mem_fun(*this, &MainWindow::on_key_press), true);
    // The header is kept current only while someone can see it.
    signal_show().connect([this] { m_header.start_clock(); });
    signal_hide().connect([this] { m_header.stop_clock(); });

    show_all_children();
    m_service_bar.show_for_state();
    if (m_model.settings().broken_copy().empty())
        m_settings_bar.hide();
    hide();
    connect_model();
}

MainWindow::~MainWindow() = default;

void MainWindow::set_account_switcher(Gtk::Widget* switcher)
{
    m_main_box.pack_start(*switcher, Gtk::PACK_SHRINK, 0);
    m_main_box.reorder_child(*switcher, 1);
}

void MainWindow::follow_accounts(Accounts& accounts)
{
    m_activity_view.follow_accounts(accounts, m_model);
    m_activity_view.signal_open_account_location.connect([](SyncModel& account, const std::string& path) {
        account.intents().activate(Intents::show_entry, path);
    });
}

// Ctrl+W closes the window as its close button does (hidden while the tray
// can bring it back, else the program ends). Escape only ever hides it: a
// bare key that could end the program is what this replaces.
bool MainWindow::on_key_press(GdkEventKey* event)
{
    const auto modifiers = shortcut_modifiers(event);
    if (modifiers == Gdk::CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_w) {
        on_delete_event(nullptr);  // hides, or quits (and so ends with the loop)
        return true;
    }
    if (modifiers == Gdk::ModifierType(0) && event->keyval == GDK_KEY_Escape) {
        if (is_tray_embedded())
            hide();
        return true;
    }
    return false;
}

void MainWindow::build_settings_bar()
{
    m_settings_bar.set_message_type(Gtk::MESSAGE_WARNING);
    m_settings_bar.set_show_close_button(true);
    m_settings_label.set_line_wrap(true);
    m_settings_label.set_xalign(0.0f);
    // TRANSLATORS: %1 is the path of the copy.
    m_settings_label.set_text(Glib::ustring::compose(
        _("Your settings file could not be read, so the settings were written anew. What it held was kept as %1."),
        m_model.settings().broken_copy()));
    dynamic_cast<Gtk::Container*>(m_settings_bar.get_content_area())->add(m_settings_label);
    m_settings_bar.signal_response().connect([this](int) { m_settings_bar.hide(); });
}

// The window's connections go with it (it is trackable); the model may
// outlive the window.
void MainWindow::connect_model()
{
    ActivityLog& activity = m_model.activity();
    if (!activity.empty()) {
        auto held = activity.newest_first();
        m_activity_view.add_events(std::vector<ActivityEvent>(held.rbegin(), held.rend()));
    }
    activity.signal_added.connect(sigc::mem_fun(m_activity_view, &ActivityView::add_events));
    Intents& intents = m_model.intents();
    intents.signal_surface_asked().connect(sigc::mem_fun(*this, &MainWindow::on_surface_asked));
    intents.signal_exclusion_failed().connect(sigc::track_obj(
        [this](bool excluded, const std::string& error) {
            show_action_failure(excluded ? _("Could not exclude the entry from sync")
                                         : _("Could not include the entry in sync"),
                                error);
        },
        *this));
}

bool MainWindow::on_delete_event(GdkEventAny*)
{
    if (is_tray_embedded()) {
        hide();
        return true;
    }
    // Without a tray a hidden window could not be brought back: closing it
    // ends the program.
    hide();
    m_model.intents().activate(Intents::quit);
    return true;
}

void MainWindow::on_show_hide()
{
    if (get_visible()) {
        hide();
        return;
    }
    show();
    present();
}

void MainWindow::title_conflicts(std::size_t count)
{
    // TRANSLATORS: the page's title in the switcher, with the number of copies.
    const Glib::ustring title = count == 0 ? Glib::ustring(_("Conflicts"))
                                           : Glib::ustring::compose(_("Conflicts (%1)"), count);
    m_pages.child_property_title(m_conflicts) = title;
    m_pages.child_property_needs_attention(m_conflicts) = count > 0;
}

void MainWindow::on_about()
{
    if (m_about_dialog) {
        m_about_dialog->present();
        return;
    }
    m_about_dialog = std::make_unique<Gtk::AboutDialog>();
    Gtk::AboutDialog& dialog = *m_about_dialog;
    dialog.set_transient_for(*this);
    dialog.set_modal(true);
    dialog.set_program_name("Nimbrel");
    dialog.set_version(NIMBREL_VERSION);
    dialog.set_logo_icon_name("applications-internet");
    dialog.set_comments(_("A GUI for the OneDrive Linux Client.\n\n"
                          "It drives the OneDrive command-line client, installed beside it under the executable "
                          "name onedrive-cli, chosen to avoid conflicts with other programs."));
    dialog.set_website("https://github.com/abraunegg/onedrive");
    dialog.set_website_label(_("OneDrive command-line client on GitHub"));
    dialog.set_authors({_("Nimbrel developers")});
    // Closed from an idle: the dialog must not be destroyed inside its own
    // signal. The idle goes with the window, should the window go first.
    dialog.signal_response().connect([this](int) {
        m_about_dialog->hide();
        Glib::signal_idle().connect_once(sigc::track_obj([this] { m_about_dialog.reset(); }, *this));
    });
    dialog.show();
}

void MainWindow::show_entry(const std::string& relative_path)
{
    m_pages.set_visible_child(m_files);
    m_files.show_entry(relative_path);
}

// The intents that ask for this window, whichever surface activated them.
void MainWindow::on_surface_asked(Intents::Surface surface)
{
    switch (surface) {
    case Intents::Surface::WindowToggle:
        on_show_hide();
        break;
    case Intents::Surface::About:
        on_about();
        break;
    case Intents::Surface::Conflicts:
        m_pages.set_visible_child(m_conflicts);
        show();
        present();
        break;
    case Intents::Surface::AccountRemoval:
        show();
        present();
        ask_account_removal();
        break;
    default:
        break;
    }
}

// Both questions are Yes/No; closing a dialog counts as No.
void MainWindow::ask(const Glib::ustring& message, const Glib::ustring& detail, std::function<void(bool)> then)
{
    m_question = std::make_unique<Gtk::MessageDialog>(*this, message, false, Gtk::MESSAGE_QUESTION,
                                                      Gtk::BUTTONS_YES_NO, true);
    if (!detail.empty())
        m_question->set_secondary_text(detail);
    m_question->signal_response().connect([this, then](int response) {
        m_question->hide();
        // The dialog is freed from an idle, never inside its own signal; the
        // next question, if any, takes its place before that.
        auto done = std::make_shared<std::unique_ptr<Gtk::MessageDialog>>(std::move(m_question));
        Glib::signal_idle().connect_once([done] { done->reset(); });
        then(response == Gtk::RESPONSE_YES);
    });
    m_question->show();
}

void MainWindow::ask_account_removal()
{
    if (m_question)
        return;
    ask(_("Are you sure you want to remove your account?"),
        _("This will log you out and remove your OneDrive credentials."),
        [this](bool yes) {
            if (!yes)
                return;
            const std::string sync_dir = m_model.settings().sync_dir();
            ask(_("Do you also want to delete the local OneDrive files?"),
                sync_dir.empty() ? Glib::ustring()
                                 // TRANSLATORS: %1 is the path of the sync folder.
                                 : Glib::ustring::compose(_("This will permanently delete: %1"), sync_dir),
                [this](bool delete_files) { m_remove_account.emit(delete_files); });
        });
}

void MainWindow::show_action_failure(const std::string& message, const std::string& detail)
{
    m_failure_dialog =
        std::make_unique<Gtk::MessageDialog>(*this, message, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    m_failure_dialog->set_secondary_text(detail);
    m_failure_dialog->signal_response().connect([this](int) { m_failure_dialog->hide(); });
    m_failure_dialog->show();
}

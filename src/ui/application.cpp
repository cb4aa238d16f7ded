#include "ui/application.h"

#include <glib/gi18n.h>
#include <giomm/notification.h>
#include <giomm/themedicon.h>
#include <glibmm/convert.h>
#include <glibmm/main.h>
#include <glibmm/variantdict.h>
#include <sigc++/adaptors/track_obj.h>

#include <cstdlib>
#include <iostream>

#include "core/client_files.h"
#include "core/command_line.h"
#include "core/status_report.h"
#include "core/error_notifier.h"
#include "ui/big_delete_window.h"
#include "ui/resync_question.h"
#include "core/home_path.h"
#include "core/termination_signals.h"
#include "ui/display_loss.h"
#include "ui/main_window.h"
#include "ui/offline_sign_in_window.h"
#include "ui/preferences_window.h"
#include "ui/settings_window.h"
#include "ui/startup_window.h"
#include "ui/tray_manager.h"
#include "ui/tray_pixmaps.h"

namespace {

constexpr const char* kApplicationId = "org.nimbrel";
constexpr const char* kDaemonOptionName = command_line::daemon_option;
constexpr gchar kDaemonOptionShort = command_line::daemon_short;
constexpr const char* kExclusionTitle = N_("Sync Settings Changed");
constexpr const char* kExclusionIcon = "emblem-synchronizing-symbolic";
// handle-local-options: go on with the start.
constexpr int kContinueStart = -1;

}  // namespace

// Unique: one Nimbrel per session bus. A second start reaches the first one
// over D-Bus and ends; it never runs a client of its own.
Application::Application() : Gtk::Application(kApplicationId)
{
    // main() decides daemon mode from the raw arguments; registering the
    // option here only keeps the framework from rejecting it. main() has
    // answered --version and --help before this object was made.
    add_main_option_entry(OptionType::OPTION_TYPE_BOOL, kDaemonOptionName, kDaemonOptionShort,
                          _(command_line::daemon_description));
    // Other arguments are ignored. Collecting them here keeps the framework
    // from taking them for files to open, which this program cannot do.
    add_main_option_entry(OptionType::OPTION_TYPE_STRING_VECTOR, G_OPTION_REMAINING);
    signal_handle_local_options().connect(sigc::mem_fun(*this, &Application::on_local_options), false);
    signal_shutdown().connect(sigc::mem_fun(*this, &Application::handle_shutdown), true);
}

Application::~Application() = default;

Glib::RefPtr<Application> Application::create() { return Glib::RefPtr<Application>(new Application()); }

SyncModel& Application::model()
{
    if (!m_model)
        build_model();
    return *m_model;
}

// The model's intents become the application's actions, exported on the
// session bus with it.
void Application::build_model()
{
    m_model = std::make_unique<SyncModel>();
    for (const auto& action : m_model->intents().actions())
        add_action(action);
    Intents& intents = m_model->intents();
    intents.signal_surface_asked().connect(sigc::mem_fun(*this, &Application::on_surface_asked));
    m_model->supervisor().signal_state_changed().connect(sigc::mem_fun(*this, &Application::on_state_changed));
    m_model->exclusions().signal_changed().connect(sigc::mem_fun(*this, &Application::notify_exclusion_changed));
    // The user's choice of tray applies at once.
    m_model->settings().signal_changed().connect([this](Settings::Key key) {
        if (key == Settings::Key::Tray && m_trays)
            m_trays->set_choice(model().settings().tray());
    });
    connect_supervisor();
    connect_sign_in();
}

void Application::on_surface_asked(Intents::Surface surface)
{
    switch (surface) {
    case Intents::Surface::Window:
        bring_to_front();
        break;
    case Intents::Surface::ErrorDetails:
        show_error_details();
        break;
    case Intents::Surface::Quit:
        request_quit();
        break;
    case Intents::Surface::Preferences:
        show_preferences();
        break;
    case Intents::Surface::BigDelete:
        show_big_delete_window();
        break;
    case Intents::Surface::DeletionConfirmation:
        show_big_delete_window(true);
        break;
    case Intents::Surface::ResyncQuestion:
        show_resync_question();
        break;
    default:
        // The main window's own: it answers them itself.
        break;
    }
}

// The options shown are those of the installed client's series: its
// version is asked first.
void Application::show_preferences()
{
    model().client().when_version_known([this] {
        if (!m_preferences_window)
            m_preferences_window = std::make_unique<PreferencesWindow>(model());
        else if (!m_preferences_window->get_visible())
            m_preferences_window->reload();
        add_window(*m_preferences_window);
        m_preferences_window->present();
    });
}

// A notification's "Show": the main window, and the error if it stands.
void Application::show_error_details()
{
    show_main_window();
    const SyncState& state = model().supervisor().state();
    if (is_big_delete_stop(state))
        show_big_delete_window();
    else if (is_resync_question(state))
        show_resync_question();
    else if (state.phase == SyncState::Phase::Error)
        show_sync_error_dialog(state.exit_code, state.output);
}

void Application::notify_exclusion_changed(const std::string& relative, bool excluded)
{
    if (!model().settings().notifications_enabled() || !is_registered())
        return;
    auto notification = Gio::Notification::create(_(kExclusionTitle));
    std::string name = Glib::filename_display_name(status_report::last_component(relative));
    // TRANSLATORS: %1 is the name of a file or folder of the sync folder.
    notification->set_body(
        Glib::ustring::compose(excluded ? _("Disabled sync for %1") : _("Enabled sync for %1"), name));
    notification->set_icon(Gio::ThemedIcon::create(kExclusionIcon, false));
    send_notification(notification);
}

void Application::set_daemon_mode(bool daemon) { m_daemon_mode = daemon; }

int Application::on_local_options(const Glib::RefPtr<Glib::VariantDict>& options)
{
    // The framework reads "--daemon=1" and "-dd" as the daemon option, which
    // the argument scan does not count; the scan counts a "-d" after "--",
    // which the framework does not. Either way the start would go against
    // what was asked (a window for someone who wanted none), so refuse it.
    if (options->contains(kDaemonOptionName) != m_daemon_mode) {
        std::cerr << "Error: write the daemon option as --daemon or -d" << std::endl;
        return EXIT_FAILURE;
    }
    // A second interactive start goes on: the framework then activates the
    // first instance, which brings its window forward, and ends with 0. A
    // second daemon start asks for nothing to be shown, so it only says so.
    if (m_daemon_mode && is_second_instance()) {
        std::cout << "Nimbrel is already running." << std::endl;
        return EXIT_SUCCESS;
    }
    return kContinueStart;
}

bool Application::is_second_instance()
{
    try {
        register_application();
    } catch (const Glib::Error&) {
        // The framework tries again when the start goes on, and reports it.
        return false;
    }
    return is_remote();
}

void Application::on_startup()
{
    std::cout << "DEBUG: Application::on_startup() - BEGIN" << std::endl;
    Gtk::Application::on_startup();
    // Keeps running with no window open (daemon mode, the tray); only quit()
    // ends the program.
    hold();
    // Logout, systemd, `kill`, Ctrl+C, a closed terminal, a display gone:
    // the program ends as its Quit does, its client stopped gracefully.
    m_termination_signals = std::make_unique<TerminationSignals>();
    m_termination_signals->signal_received().connect([this](int) { request_quit(); });
    m_display_loss = std::make_unique<DisplayLoss>();
    m_display_loss->signal_lost().connect([this] {
        std::cout << "DEBUG: The display has gone; quitting." << std::endl;
        request_quit();
    });
    // Registered now: notifications reach the desktop even without a tray.
    m_error_notifier = std::make_unique<ErrorNotifier>(
        *this, [this] { return model().settings().notifications_enabled(); }, notification_icon);
    model().transfer_notifier().signal_notify.connect([this](const std::string& body) {
        auto notification = Gio::Notification::create(_(TransferNotifier::title));
        notification->set_body(body);
        // One id: each summary replaces the last one still on screen.
        send_notification("transfers", notification);
    });
    std::cout << "DEBUG: Application::on_startup() - END (app is held)" << std::endl;
}

void Application::on_activate()
{
    // Later activations come from a second start of the program: the user
    // asks for the window, as the tray's Show does.
    if (m_activated) {
        model().intents().activate(Intents::show);
        return;
    }
    m_activated = true;
    std::cout << "DEBUG: Application::on_activate() - First launch, beginning startup sequence." << std::endl;
    Gtk::Application::on_activate();
    decide_startup();
    std::cout << "DEBUG: Application::on_activate() - END" << std::endl;
}

void Application::decide_startup()
{
    // An empty HOME counts as unset: the client's files would be looked for
    // at the root of the file system.
    if (!home_is_set()) {
        std::cerr << "HOME environment variable not set. Cannot determine login status." << std::endl;
        request_quit();
        return;
    }
    if (!client_files::token_file_readable()) {
        std::cout << "DEBUG: User is NOT logged in. Starting login process." << std::endl;
        if (m_daemon_mode) {
            std::cerr << "Daemon mode requires the user to be logged in." << std::endl;
            request_quit();
        } else {
            start_login_process(false);
        }
        return;
    }

    std::cout << "DEBUG: User is logged in." << std::endl;
    Settings& settings = model().settings();
    const std::string sync_dir = settings.sync_dir();
    if (!sync_dir.empty())
        start_with_main_window(sync_dir);
    else if (m_daemon_mode) {
        std::cerr << "Daemon mode requires sync_dir to be configured." << std::endl;
        request_quit();
    } else
        show_first_run_window();
}

void Application::start_with_main_window(const std::string& sync_dir)
{
    main_window(sync_dir);
    std::cout << "DEBUG: Nimbrel window created (hidden)." << std::endl;
    if (model().settings().sync_enabled()) {
        // After on_activate has returned, so the main loop runs when the
        // client's first output arrives.
        Glib::signal_idle().connect_once([this, sync_dir] { on_sync_started(sync_dir); });
    }
}

// The main window, built on first use. It starts hidden: the tray shows it,
// or it shows itself when there is no tray.
MainWindow& Application::main_window(const std::string& sync_dir)
{
    if (!m_main_window) {
        m_main_window = std::make_unique<MainWindow>(model(), sync_dir);
        std::cout << "DEBUG: Nimbrel object created." << std::endl;
        m_main_window->signal_remove_account().connect(sigc::mem_fun(*this, &Application::remove_account));
        add_window(*m_main_window);
        m_trays = std::make_unique<TrayManager>(model().intents().group(), model().settings().tray());
        connect_tray(*m_trays);
        m_trays->set_state(model().supervisor().state());
        m_trays->set_quota_warning(static_cast<int>(model().account_quota().level()));
        m_main_window->set_tray_shown([this] { return m_trays && m_trays->any_shown(); });
    }
    return *m_main_window;
}

void Application::connect_tray(TrayManager& trays)
{
    trays.signal_show_hide().connect([this] { model().intents().activate(Intents::show_hide); });
    // Without any tray a hidden window would be out of reach for good, so an
    // interactive start shows it; closing it then quits. A daemon start keeps
    // to its promise of showing nothing.
    trays.signal_no_tray().connect([this] {
        if (m_daemon_mode || m_quitting)
            return;
        std::cout << "DEBUG: No system tray; showing the main window" << std::endl;
        show_main_window();
    });
}

void Application::show_main_window()
{
    if (!m_main_window)
        return;
    m_main_window->show();
    m_main_window->present();
}

void Application::on_state_changed(const SyncState& state)
{
    if (m_trays)
        m_trays->set_state(state);
    if (m_error_notifier)
        m_error_notifier->set_state(state);
    // Shown once as the refusal comes, as a failure's dialog is.
    const bool big_delete = is_big_delete_stop(state);
    if (big_delete && !m_big_delete_told && may_raise_unasked())
        show_big_delete_window();
    m_big_delete_told = big_delete;
    const bool resync = is_resync_question(state);
    if (resync && !m_resync_told && may_raise_unasked())
        show_resync_question();
    m_resync_told = resync;
}

// The window of what is under way (the sign-in page, the first-run window, a
// dialog), else the main window. A daemon start has shown no window, and the
// user asks for one now.
void Application::bring_to_front()
{
    std::cout << "DEBUG: Application::on_activate() - Started again, bringing the window forward." << std::endl;
    m_daemon_mode = false;
    // The sign-in page is a window of its own program's.
    if (model().sign_in().bring_page_forward())
        return;
    Gtk::Window* window = m_front_window && m_front_window->get_visible() ? m_front_window : nullptr;
    const std::string sync_dir = model().settings().sync_dir();
    if (!window && !m_main_window && client_files::token_file_readable() && !sync_dir.empty())
        main_window(sync_dir);
    if (!window)
        window = m_main_window.get();
    if (!window)
        return;
    m_front_window = window;
    window->show();
    window->present();
}

void Application::show_first_run_window()
{
    m_first_run_window = std::make_unique<SettingsWindow>(model().settings());
    m_first_run_window->signal_sync_started().connect(sigc::mem_fun(*this, &Application::on_sync_started));
    show_in_front(*m_first_run_window);
}

// Every window the program puts in front goes through here, so exactly one
// of them is in front and "hide every window" reaches each.
void Application::show_in_front(Gtk::Window& window, bool hide_previous)
{
    if (hide_previous && m_front_window && m_front_window != &window)
        m_front_window->hide();
    // gtkmm takes a window out of the application when it is hidden:
    // register it again.
    add_window(window);
    window.show_all();
    window.present();
    m_front_window = &window;
}

void Application::hide_front_window()
{
    Gtk::Window* window = m_front_window;
    m_front_window = nullptr;
    if (window)
        window->hide();
}

void Application::request_quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    std::cout << "DEBUG: Quitting: stopping the client first" << std::endl;
    for (Gtk::Window* window : get_windows())
        window->hide();
    // The icon goes as soon as the tray's own handler has returned (Exit
    // is one of its menu entries): destroying it inside its own signal
    // would free the handler that is running.
    Glib::signal_idle().connect_once(sigc::track_obj([this] { m_trays.reset(); }, *this));
    model().shut_down([this] { quit(); });
}

void Application::handle_shutdown()
{
    std::cout << "DEBUG: Application shutting down" << std::endl;
    // Anything still running ends with the program's objects.
    if (m_model)
        m_model->supervisor().stop();
    // What refers to the application's GObject goes while it is whole.
    m_error_notifier.reset();
    m_display_loss.reset();
    m_termination_signals.reset();
    m_trays.reset();
}


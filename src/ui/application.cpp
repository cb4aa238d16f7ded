#include "ui/application.h"

#include <glibmm/main.h>
#include <glibmm/variantdict.h>

#include <cstdlib>
#include <iostream>

#include "core/client_files.h"
#include "core/home_path.h"
#include "ui/nimbrel.h"
#include "ui/settings_window.h"
#include "version.h"

namespace {

constexpr const char* kApplicationId = "org.nimbrel";
constexpr const char* kDaemonOptionName = "daemon";
constexpr gchar kDaemonOptionShort = 'd';
constexpr const char* kVersionOptionName = "version";
// handle-local-options: go on with the start.
constexpr int kContinueStart = -1;

}  // namespace

Application::Application() : Gtk::Application(kApplicationId, Gio::APPLICATION_NON_UNIQUE)
{
    // main() decides daemon mode from the raw arguments; registering the
    // option here only keeps the framework from rejecting it.
    add_main_option_entry(OptionType::OPTION_TYPE_BOOL, kDaemonOptionName, kDaemonOptionShort,
                          "Start without showing any window");
    add_main_option_entry(OptionType::OPTION_TYPE_BOOL, kVersionOptionName, '\0',
                          "Print the program's name and version and exit");
    // Other arguments are ignored. Collecting them here keeps the framework
    // from taking them for files to open, which this program cannot do.
    add_main_option_entry(OptionType::OPTION_TYPE_STRING_VECTOR, G_OPTION_REMAINING);
    signal_handle_local_options().connect(sigc::mem_fun(*this, &Application::on_local_options), false);
    signal_shutdown().connect(sigc::mem_fun(*this, &Application::handle_shutdown), true);
}

Application::~Application() = default;

Glib::RefPtr<Application> Application::create() { return Glib::RefPtr<Application>(new Application()); }

void Application::set_daemon_mode(bool daemon) { m_daemon_mode = daemon; }

int Application::on_local_options(const Glib::RefPtr<Glib::VariantDict>& options)
{
    if (options->contains(kVersionOptionName)) {
        std::cout << "Nimbrel " << NIMBREL_VERSION << std::endl;
        return EXIT_SUCCESS;
    }
    // The framework reads "--daemon=1" and "-dd" as the daemon option, which
    // the argument scan does not count; the scan counts a "-d" after "--",
    // which the framework does not. Either way the start would go against
    // what was asked (a window for someone who wanted none), so refuse it.
    if (options->contains(kDaemonOptionName) != m_daemon_mode) {
        std::cerr << "Error: write the daemon option as --daemon or -d" << std::endl;
        return EXIT_FAILURE;
    }
    return kContinueStart;
}

void Application::on_startup()
{
    std::cout << "DEBUG: Application::on_startup() - BEGIN" << std::endl;
    Gtk::Application::on_startup();
    // Keeps running with no window open (daemon mode, the tray); only quit()
    // ends the program.
    hold();
    std::cout << "DEBUG: Application::on_startup() - END (app is held)" << std::endl;
}

void Application::on_activate()
{
    if (m_main_window) {
        std::cout << "DEBUG: Application::on_activate() - Main window exists, showing it." << std::endl;
        m_main_window->show();
        m_main_window->present();
        return;
    }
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
        quit();
        return;
    }
    if (!client_files::token_file_readable()) {
        std::cout << "DEBUG: User is NOT logged in. Starting login process." << std::endl;
        if (m_daemon_mode) {
            std::cerr << "Daemon mode requires the user to be logged in." << std::endl;
            quit();
        } else {
            start_login_process(false);
        }
        return;
    }

    std::cout << "DEBUG: User is logged in." << std::endl;
    m_settings.set_logged_in(true);
    std::string sync_dir = m_settings.sync_dir();
    if (!sync_dir.empty())
        start_with_main_window(sync_dir);
    else if (m_daemon_mode) {
        std::cerr << "Daemon mode requires sync_dir to be configured." << std::endl;
        quit();
    } else
        show_first_run_window();
}

void Application::start_with_main_window(const std::string& sync_dir)
{
    m_main_window = new Nimbrel(this, sync_dir);
    std::cout << "DEBUG: Nimbrel object created." << std::endl;
    add_window(*m_main_window);
    std::cout << "DEBUG: Nimbrel window created (hidden)." << std::endl;
    if (m_settings.sync_enabled()) {
        // After on_activate has returned, so the main loop runs when the
        // client's first output arrives.
        Glib::signal_idle().connect_once([this, sync_dir] { on_sync_started(sync_dir); });
    }
}

void Application::show_first_run_window()
{
    auto* window = new SettingsWindow(m_settings);
    window->signal_sync_started().connect(sigc::mem_fun(*this, &Application::on_sync_started));
    add_window(*window);
    window->show();
    m_current_window = window;
}

void Application::handle_shutdown()
{
    std::cout << "DEBUG: Application shutting down" << std::endl;
    quit_sync_process();
    kill_existing_onedrive_processes();
}

std::string Application::get_sync_dir() { return m_settings.sync_dir(); }

bool Application::are_notifications_enabled() { return m_settings.notifications_enabled(); }

void Application::toggle_notifications() { m_settings.set_notifications_enabled(!m_settings.notifications_enabled()); }

bool Application::is_autostart_enabled() { return m_settings.autostart(); }

void Application::toggle_autostart() { m_settings.set_autostart(!m_settings.autostart()); }

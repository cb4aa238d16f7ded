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
#include "ui/account_alerts.h"
#include "ui/account_switcher.h"
#include "ui/account_addition.h"
#include "core/file_states_service.h"
#include "core/sidebar_accounts.h"
#include "core/home_path.h"
#include "core/termination_signals.h"
#include "ui/display_loss.h"
#include "ui/main_window.h"
#include "ui/preferences_window.h"
#include "ui/settings_window.h"
#include "ui/sign_in_windows.h"
#include "ui/sync_alerts.h"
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
Application::Application() : Gtk::Application(kApplicationId), m_front(*this)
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

SyncModel& Application::model() { return accounts().first(); }

Accounts& Application::accounts()
{
    if (!m_accounts)
        build_model();
    return *m_accounts;
}

// The models' intents become the application's actions, exported on the
// session bus with it.
void Application::build_model()
{
    m_accounts = std::make_unique<Accounts>();
    m_tray_actions = Gio::SimpleActionGroup::create();
    SyncModel& first = m_accounts->first();
    for (const auto& action : first.intents().exported()) {
        add_action(action);
        m_tray_actions->add_action(action);
    }
    m_account_addition = std::make_unique<AccountAddition>(*m_accounts, m_front);
    m_alerts = std::make_unique<AccountAlerts>(
        *m_accounts, m_front, [this] { return main_window_on_screen(); },
        [this] { return m_trays && m_trays->any_shown(); },
        [this](const std::string& name) { return m_account_addition->adding(name); });
    m_alerts->add(first);
    Intents& intents = first.intents();
    intents.signal_surface_asked().connect(sigc::mem_fun(*this, &Application::on_surface_asked));
    connect_entry_shown(first);
    first.supervisor().signal_state_changed().connect(sigc::mem_fun(*this, &Application::on_state_changed));
    first.exclusions().signal_changed().connect(sigc::mem_fun(*this, &Application::notify_exclusion_changed));
    // The user's choice of tray applies at once.
    first.settings().signal_changed().connect([this](Settings::Key key) {
        if (key == Settings::Key::Tray && m_trays)
            m_trays->set_choice(model().settings().tray());
    });
    connect_supervisor();
    connect_sign_in();
    m_account_addition->signal_added().connect([this](SyncModel& added) {
        start_further_account(added);
        switch_to_account(added.account_name());
    });
    for (const auto& model : m_accounts->models())
        if (model.get() != &first)
            connect_further_account(*model);
    m_accounts->signal_added().connect(sigc::mem_fun(*this, &Application::connect_further_account));
    m_accounts->signal_removing().connect([this](SyncModel& model) {
        m_alerts->remove(model.account_name());
        m_account_windows.erase(model.account_name());
        for (const auto& action : model.intents().exported()) {
            remove_action(action->get_name());
            m_tray_actions->remove_action(action->get_name());
        }
        m_account_notifiers.erase(model.account_name());
        show_accounts_in_tray();
    });
}

// The supervisor's failures and stops have windows of their own (SyncAlerts);
// a refused token starts the sign-in again, failed items and the quota are
// notified.
void Application::connect_supervisor()
{
    SyncSupervisor& supervisor = model().supervisor();
    supervisor.signal_sign_in_needed().connect([this] { start_login_process(true); });
    supervisor.signal_new_failed_items().connect([this](const FailedItems::Pass& pass) {
        if (m_error_notifier)
            m_error_notifier->notify_failed_items(pass.count);
    });
    AccountQuota& quota = model().account_quota();
    quota.signal_changed.connect([this] {
        const drive_quota::Level level = model().account_quota().level();
        if (m_trays)
            m_trays->set_quota_warning(static_cast<int>(level));
        show_accounts_in_tray();
        if (m_error_notifier && level == drive_quota::Level::None)
            m_error_notifier->quota_recovered();
    });
    quota.signal_level_raised.connect([this](drive_quota::Level level) {
        if (m_error_notifier)
            m_error_notifier->notify_quota(level);
    });
}

// The sign-in decides; its windows only show what its steps ask for.
void Application::connect_sign_in()
{
    SignInWindows& windows = *m_alerts->sign_in_windows("");
    windows.signal_ended().connect(sigc::mem_fun(*this, &Application::request_quit));
    windows.signal_signed_in().connect([this] {
        m_front.hide_all();
        show_first_run_window();
    });
}

void Application::connect_further_account(SyncModel& model)
{
    for (const auto& action : model.intents().exported()) {
        add_action(action);
        m_tray_actions->add_action(action);
    }
    m_alerts->add(model);
    // A refused token asks for the account's own sign-in again; once signed
    // in, its client runs again (an account being added has no folder yet).
    model.supervisor().signal_sign_in_needed().connect([&model] { model.intents().start_sign_in(true); });
    m_alerts->sign_in_windows(model.account_name())->signal_signed_in().connect([this, &model] {
        start_further_account(model);
    });
    model.account_quota().signal_changed.connect([this] { show_accounts_in_tray(); });
    connect_entry_shown(model);
    model.intents().signal_surface_asked().connect([this, name = model.account_name()](Intents::Surface surface) {
        if (m_alerts->answer(name, surface))
            return;
        switch (surface) {
        case Intents::Surface::Window:
            switch_to_account(name);
            break;
        case Intents::Surface::ErrorDetails:
            switch_to_account(name);
            if (SyncAlerts* alerts = m_alerts->sync_alerts(name))
                alerts->show_details();
            break;
        case Intents::Surface::Quit:
            on_surface_asked(surface);
            break;
        case Intents::Surface::Preferences:
            show_preferences(name);
            break;
        case Intents::Surface::AccountRemoval:
            // Its window asks the questions; one made just now hears the ask again.
            if (!m_account_windows.count(name)) {
                switch_to_account(name);
                Glib::signal_idle().connect_once([this, name] {
                    if (SyncModel* account = accounts().find(name))
                        account->intents().activate(Intents::remove_account);
                });
            }
            break;
        default:
            // The account's window answers its own.
            break;
        }
    });
    model.supervisor().signal_state_changed().connect([this, &model](const SyncState& state) {
        auto notifier = m_account_notifiers.find(model.account_name());
        if (notifier != m_account_notifiers.end())
            notifier->second->set_state(state);
        show_accounts_in_tray();
    });
    if (m_error_notifier)
        notify_for(model);
}

void Application::notify_for(SyncModel& account)
{
    auto notifier = std::make_unique<ErrorNotifier>(
        *this, [this] { return model().settings().notifications_enabled(); }, notification_icon);
    notifier->set_account(account.account_name(), [&account] { return account.account_name(); });
    account.supervisor().signal_new_failed_items().connect([this, name = account.account_name()](const auto& pass) {
        auto found = m_account_notifiers.find(name);
        if (found != m_account_notifiers.end())
            found->second->notify_failed_items(pass.count);
    });
    account.account_quota().signal_level_raised.connect([this, name = account.account_name()](auto level) {
        auto found = m_account_notifiers.find(name);
        if (found != m_account_notifiers.end())
            found->second->notify_quota(level);
    });
    account.account_quota().signal_changed.connect([this, &account] {
        auto found = m_account_notifiers.find(account.account_name());
        if (found != m_account_notifiers.end() && account.account_quota().level() == drive_quota::Level::None)
            found->second->quota_recovered();
    });
    m_account_notifiers[account.account_name()] = std::move(notifier);
}

void Application::start_further_account(SyncModel& model)
{
    const std::string folder = model.settings().sync_dir();
    if (folder.empty() || !client_files::token_file_readable(model.client().config_dir()) ||
        !model.settings().sync_enabled())
        return;
    model.supervisor().start(folder);
}

// A file manager's "Show in Nimbrel": the account's window comes up with the entry.
void Application::connect_entry_shown(SyncModel& model)
{
    model.intents().signal_entry_shown_asked().connect(
        [this, name = model.account_name()](const std::string& relative_path) {
            switch_to_account(name);
            account_window(name).show_entry(relative_path);
        });
}

MainWindow& Application::account_window(const std::string& name)
{
    SyncModel* account = accounts().find(name);
    if (name.empty() || !account)
        return main_window(model().settings().sync_dir());
    auto& window = m_account_windows[name];
    if (!window) {
        window = std::make_unique<MainWindow>(*account, account->settings().sync_dir());
        window->set_tray_shown([this] { return m_trays && m_trays->any_shown(); });
        window->signal_remove_account().connect(
            [this, name](bool delete_sync_dir) { remove_further_account(name, delete_sync_dir); });
        add_switcher(*window, name);
        add_window(*window);
    }
    return *window;
}

void Application::add_switcher(MainWindow& window, const std::string& name)
{
    auto* switcher = Gtk::make_managed<AccountSwitcher>(accounts(), name);
    switcher->signal_switch().connect(sigc::mem_fun(*this, &Application::switch_to_account));
    window.set_account_switcher(switcher);
    window.follow_accounts(accounts());
}

// The chosen account's window takes the place of the one on screen.
void Application::switch_to_account(const std::string& name)
{
    Gtk::Window* before = nullptr;
    for (Gtk::Window* window : get_windows())
        if (window->get_visible() && (window == m_main_window.get() || dynamic_cast<MainWindow*>(window)))
            before = window;
    MainWindow& target = account_window(name);
    if (before && before != &target) {
        int x = 0, y = 0, width = 0, height = 0;
        before->get_position(x, y);
        before->get_size(width, height);
        target.move(x, y);
        target.resize(width, height);
    }
    m_daemon_mode = false;
    target.show();
    target.present();
    if (before && before != &target)
        before->hide();
    m_front.set(&target);
}

// Only that account's client, token and (when asked) folder go; the other
// accounts run on, and the first account's window shows.
void Application::remove_further_account(const std::string& name, bool delete_sync_dir)
{
    auto window = m_account_windows.find(name);
    if (window != m_account_windows.end())
        window->second->hide();
    switch_to_account("");
    accounts().remove(name, delete_sync_dir, [this](const std::optional<SyncModel::RemovalNotice>& notice) {
        if (!notice)
            return;
        m_removal_notice = std::make_unique<Gtk::MessageDialog>(
            notice->text, false, notice->error ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK, true);
        m_removal_notice->set_title(_("Remove Account"));
        m_removal_notice->set_secondary_text(notice->detail, false);
        m_removal_notice->signal_response().connect([this](int) { m_removal_notice->hide(); });
        m_front.show(*m_removal_notice, false);
    });
}

void Application::show_accounts_in_tray()
{
    if (!m_trays || !m_accounts)
        return;
    std::vector<TrayAccount> lines;
    for (const auto& model : m_accounts->models()) {
        lines.push_back({model->account_name(), account_display_name(model->account()), model->supervisor().state()});
        lines.back().state.quota_warning = static_cast<int>(model->account_quota().level());
    }
    m_trays->set_accounts(lines);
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
    case Intents::Surface::DeletionConfirmation:
    case Intents::Surface::ResyncQuestion:
        m_alerts->answer("", surface);
        break;
    case Intents::Surface::AccountAddition:
        m_account_addition->show();
        break;
    default:
        // The main window's own: it answers them itself.
        break;
    }
}

// The options shown are those of the installed client's series: its
// version is asked first.
void Application::show_preferences(const std::string& account)
{
    model().client().when_version_known([this, account] {
        if (!m_preferences_window) {
            m_preferences_window = std::make_unique<PreferencesWindow>(accounts());
            m_preferences_window->show_account(account);
        } else if (!m_preferences_window->get_visible()) {
            m_preferences_window->reload();
            m_preferences_window->show_account(account);
        }
        add_window(*m_preferences_window);
        m_preferences_window->present();
    });
}

// A notification's "Show": the main window, and the error if it stands.
void Application::show_error_details()
{
    show_main_window();
    m_alerts->sync_alerts("")->show_details();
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
    g_debug("Starting up as the program's first instance.");
    Gtk::Application::on_startup();
    // Keeps running with no window open (daemon mode, the tray); only quit()
    // ends the program.
    hold();
    if (auto connection = get_dbus_connection()) {
        m_file_states = std::make_unique<FileStatesService>(connection, accounts());
        m_sidebar_accounts = std::make_unique<SidebarAccounts>(connection, accounts());
    }
    // Logout, systemd, `kill`, Ctrl+C, a closed terminal, a display gone:
    // the program ends as its Quit does, its client stopped gracefully.
    m_termination_signals = std::make_unique<TerminationSignals>();
    m_termination_signals->signal_received().connect([this](int) { request_quit(); });
    m_display_loss = std::make_unique<DisplayLoss>([this] {
        g_debug("Quitting: stopping the client first");
        accounts().end_now();
        g_debug("Application shutting down");
    });
    m_display_loss->signal_lost().connect([this] { request_quit(); });
    // The accounts first: each further one's notifications are made below.
    accounts();
    // Registered now: notifications reach the desktop even without a tray.
    m_error_notifier = std::make_unique<ErrorNotifier>(
        *this, [this] { return model().settings().notifications_enabled(); }, notification_icon);
    // With several accounts, every notification says whose it is.
    m_error_notifier->set_account("", [this] {
        return accounts().models().size() > 1 ? account_display_name(model().account()) : std::string();
    });
    for (const auto& further : accounts().models())
        if (further.get() != &model())
            notify_for(*further);
    model().transfer_notifier().signal_notify.connect([this](const std::string& body) {
        auto notification = Gio::Notification::create(_(TransferNotifier::title));
        notification->set_body(body);
        // One id: each summary replaces the last one still on screen.
        send_notification("transfers", notification);
    });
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
    g_debug("First activation: beginning the start-up sequence.");
    Gtk::Application::on_activate();
    decide_startup();
    g_debug("Start-up decided.");
}

void Application::decide_startup()
{
    // An empty HOME counts as unset: the client's files would be looked for
    // at the root of the file system.
    if (!home_is_set()) {
        g_warning("HOME environment variable not set. Cannot determine login status.");
        request_quit();
        return;
    }
    if (!client_files::token_file_readable()) {
        g_debug("User is NOT logged in. Starting login process.");
        if (m_daemon_mode) {
            g_warning("Daemon mode requires the user to be logged in.");
            request_quit();
        } else {
            start_login_process(false);
        }
        return;
    }

    // Each further account runs as soon as the program does, whatever the
    // first one still waits for.
    for (const auto& further : accounts().models())
        if (further.get() != &model())
            Glib::signal_idle().connect_once([this, name = further->account_name()] {
                if (SyncModel* found = accounts().find(name); found && !m_quitting)
                    start_further_account(*found);
            });

    g_debug("User is logged in.");
    Settings& settings = model().settings();
    const std::string sync_dir = settings.sync_dir();
    if (!sync_dir.empty())
        start_with_main_window(sync_dir);
    else if (m_daemon_mode) {
        g_warning("Daemon mode requires sync_dir to be configured.");
        request_quit();
    } else
        show_first_run_window();
}

void Application::start_with_main_window(const std::string& sync_dir)
{
    main_window(sync_dir);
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
        g_debug("Main window built (hidden).");
        m_main_window->signal_remove_account().connect(sigc::mem_fun(*this, &Application::remove_account));
        add_switcher(*m_main_window, "");
        add_window(*m_main_window);
        m_trays = std::make_unique<TrayManager>(m_tray_actions, model().settings().tray());
        connect_tray(*m_trays);
        m_trays->set_state(model().supervisor().state());
        m_trays->set_quota_warning(static_cast<int>(model().account_quota().level()));
        show_accounts_in_tray();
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
        g_debug("No system tray; showing the main window");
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

Gtk::Window* Application::main_window_on_screen()
{
    if (m_main_window && m_main_window->get_visible())
        return m_main_window.get();
    for (const auto& [name, window] : m_account_windows)
        if (window && window->get_visible())
            return window.get();
    return m_main_window.get();
}

void Application::on_state_changed(const SyncState& state)
{
    if (m_trays)
        m_trays->set_state(state);
    show_accounts_in_tray();
    if (m_error_notifier)
        m_error_notifier->set_state(state);
}

// The window of what is under way (the sign-in page, the first-run window, a
// dialog), else the main window. A daemon start has shown no window, and the
// user asks for one now.
void Application::bring_to_front()
{
    g_debug("Activated again: bringing the window forward.");
    m_daemon_mode = false;
    // A sign-in page (any account's) is a window of its own program's.
    for (const auto& account : accounts().models())
        if (account->sign_in().bring_page_forward())
            return;
    Gtk::Window* window = m_front.get() && m_front.get()->get_visible() ? m_front.get() : nullptr;
    const std::string sync_dir = model().settings().sync_dir();
    if (!window && !m_main_window && client_files::token_file_readable() && !sync_dir.empty())
        main_window(sync_dir);
    if (!window)
        window = m_main_window.get();
    if (!window)
        return;
    m_front.set(window);
    window->show();
    window->present();
}

void Application::show_first_run_window()
{
    m_first_run_window = std::make_unique<SettingsWindow>(model().settings());
    m_first_run_window->signal_sync_started().connect(sigc::mem_fun(*this, &Application::on_sync_started));
    m_front.show(*m_first_run_window);
}

void Application::on_sync_started(const std::string& sync_dir)
{
    if (m_front.is(m_first_run_window.get()))
        m_front.hide();
    model().supervisor().start(sync_dir);
    // The main window shows the run; a daemon start shows nothing.
    MainWindow& window = main_window(sync_dir);
    if (!m_daemon_mode && !m_front.get())
        m_front.set(&window);
}

// The progress window comes first, when the intent says the sign-in begins.
void Application::start_login_process(bool reauth) { model().intents().start_sign_in(reauth); }

// The deletion is the model's; the windows go at once, so nothing is asked
// of a model that is winding down. What stayed on the disk is told before
// the program ends: the account is gone either way.
void Application::remove_account(bool delete_sync_dir)
{
    for (Gtk::Window* window : get_windows())
        window->hide();
    // With other accounts the program goes on for them: only the first
    // account's client and files go, and it stays signed out.
    const bool others = accounts().models().size() > 1;
    model().remove_account(delete_sync_dir, [this, others](const std::optional<SyncModel::RemovalNotice>& notice) {
        if (others)
            switch_to_account(accounts().models()[1]->account_name());
        if (!notice) {
            if (!others)
                request_quit();
            return;
        }
        m_removal_notice = std::make_unique<Gtk::MessageDialog>(
            notice->text, false, notice->error ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK, true);
        m_removal_notice->set_title(_("Remove Account"));
        m_removal_notice->set_secondary_text(notice->detail, false);
        m_removal_notice->signal_response().connect([this, others](int) {
            if (others)
                m_removal_notice->hide();
            else
                request_quit();
        });
        m_front.show(*m_removal_notice);
    });
}

void Application::request_quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    g_debug("Quitting: stopping the client first");
    for (Gtk::Window* window : get_windows())
        window->hide();
    // The icon goes as soon as the tray's own handler has returned (Exit
    // is one of its menu entries): destroying it inside its own signal
    // would free the handler that is running.
    Glib::signal_idle().connect_once(sigc::track_obj([this] { m_trays.reset(); }, *this));
    accounts().shut_down([this] { quit(); });
}

void Application::handle_shutdown()
{
    g_debug("Application shutting down");
    // Anything still running ends with the program's objects.
    if (m_accounts)
        for (const auto& each : m_accounts->models())
            each->supervisor().stop();
    // What refers to the application's GObject goes while it is whole.
    m_error_notifier.reset();
    m_file_states.reset();
    m_sidebar_accounts.reset();
    m_display_loss.reset();
    m_termination_signals.reset();
    m_trays.reset();
}


/*
 * Puts a status icon in the tray and decides what happens when no tray takes it. Creation tries an
 * image file, the icon theme and a stock icon in turn; two timed checks then ask whether the icon
 * has been embedded. The first yes connects the click handlers and sets m_tray_ready, while a
 * failure on the way drops the icon and, outside daemon mode, shows the main window. The checks
 * are timeouts, so they need a running main loop.
 */
#include "ui/nimbrel.h"


#include <glibmm/main.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/stock.h>

#include <unistd.h>

#include <exception>
#include <iostream>

namespace {

const char* const custom_icon_path = "/usr/share/icons/hicolor/scalable/apps/onedrive.png";
// Tried from left to right and the first name the theme has wins, so a preferred icon belongs
// before the more general ones.
const char* const theme_icon_names[] = {"folder-cloud", "cloud-storage", "network-server", "folder"};
const char* const tray_tooltip = "Nimbrel - Click to show/hide";
const unsigned first_check_delay_ms = 500;
const unsigned second_check_delay_ms = 2000;

void log(const std::string& line) { std::cout << "DEBUG: " << line << std::endl; }

void error(const std::string& line) { std::cerr << "ERROR: " << line << std::endl; }

const char* yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

// Each creator returns true only after it has set m_tray_icon, so the next source is tried only
// after a false. Failures and exceptions here end in give_up_tray_icon(), which keeps an
// interactive start from ending up with neither icon nor window.
void Nimbrel::try_create_tray_icon()
{
    try {
        log("try_create_tray_icon() called");
        log("Checking if system tray is available...");
        bool created = create_tray_icon_from_file();
        if (!created)
            created = create_tray_icon_from_theme();
        if (!created)
            created = create_tray_icon_from_stock();
        if (!created || !m_tray_icon) {
            error("Tray icon creation failed completely.");
            give_up_tray_icon();
            return;
        }
        log("Tray icon object created successfully");
        log(std::string("Tray icon is_embedded: ") + yes_no(m_tray_icon->is_embedded()));
        log("Scheduling embedding check in 500ms...");
        // The slot runs once; if the icon is not embedded by then, check_tray_embedding() itself
        // schedules the second look.
        Glib::signal_timeout().connect_once(sigc::mem_fun(*this, &Nimbrel::check_tray_embedding),
                                            first_check_delay_ms);
    } catch (const Glib::Exception& e) {
        error("Unhandled exception in try_create_tray_icon: " + e.what());
        give_up_tray_icon();
    } catch (const std::exception& e) {
        error(std::string("Unhandled exception in try_create_tray_icon: ") + e.what());
        give_up_tray_icon();
    }
}

bool Nimbrel::create_tray_icon_from_file()
{
    log(std::string("Checking for custom icon at: ") + custom_icon_path);
    // This tests only that the file exists. One that cannot be read or decoded passes here and
    // fails in the load below, where the exception is caught and turned into false.
    if (::access(custom_icon_path, F_OK) != 0) {
        log("Custom icon file not found");
        return false;
    }
    try {
        // Loading it as the window's icon first also proves the file is an
        // image: the status icon itself would accept anything silently.
        set_icon_from_file(custom_icon_path);
        m_tray_icon = Gtk::StatusIcon::create_from_file(custom_icon_path);
        log(std::string("Tray icon created from file: ") + custom_icon_path);
        return true;
    } catch (const Glib::Exception& e) {
        error("Exception creating tray icon from file: " + e.what());
    } catch (const std::exception& e) {
        error(std::string("Exception creating tray icon from file: ") + e.what());
    }
    return false;
}

bool Nimbrel::create_tray_icon_from_theme()
{
    log("Trying theme icons...");
    for (const char* name : theme_icon_names) {
        const std::string quoted = std::string("'") + name + "': ";
        // The try block sits inside the loop, so an exception for one name is logged and the next
        // name still gets its turn.
        try {
            auto theme = Gtk::IconTheme::get_default();
            log(std::string("Checking theme icon: ") + name);
            // Asked first because GTK makes a status icon for an unknown name too and draws a
            // broken-image picture, which would end the search too early.
            if (!theme->has_icon(name)) {
                log(std::string("Theme does not have icon: ") + name);
                continue;
            }
            log(std::string("Theme has icon: ") + name);
            m_tray_icon = Gtk::StatusIcon::create(name);
            log(std::string("Tray icon created from theme icon: ") + name);
            return true;
        } catch (const Glib::Exception& e) {
            error("Exception creating icon from theme " + quoted + e.what());
        } catch (const std::exception& e) {
            error("Exception creating icon from theme " + quoted + e.what());
        }
    }
    return false;
}

// The last source: a false from here makes try_create_tray_icon() give up.
bool Nimbrel::create_tray_icon_from_stock()
{
    log("Trying stock icon...");
    try {
        m_tray_icon = Gtk::StatusIcon::create(Gtk::Stock::NETWORK);
        log("Tray icon created from stock icon.");
        return true;
    } catch (const Glib::Exception& e) {
        error("Exception creating tray icon from stock: " + e.what());
    } catch (const std::exception& e) {
        error(std::string("Exception creating tray icon from stock: ") + e.what());
    }
    return false;
}

// An icon embedded 300 ms after creation is set up here at 500 ms; one that takes a full second
// has to wait for the second check at about 2.5 seconds.
void Nimbrel::check_tray_embedding()
{
    log("check_tray_embedding() called");
    if (!m_tray_icon) {
        error("No tray icon object exists");
        give_up_tray_icon();
        return;
    }
    const bool embedded = m_tray_icon->is_embedded();
    log(std::string("Tray icon is_embedded: ") + yes_no(embedded));
    if (embedded) {
        log("Tray icon embedded successfully!");
        setup_tray_icon();
        return;
    }
    log("Tray icon not embedded yet, retrying in 2 seconds...");
    Glib::signal_timeout().connect_once(sigc::mem_fun(*this, &Nimbrel::second_tray_embedding_check),
                                        second_check_delay_ms);
}

// There is no third try: an icon that is still not embedded counts as no tray, even though its
// object exists.
void Nimbrel::second_tray_embedding_check()
{
    log("Second embedding check...");
    if (m_tray_icon && m_tray_icon->is_embedded()) {
        log("Tray icon embedded on second check!");
        setup_tray_icon();
        return;
    }
    error("Tray icon failed to embed after retry");
    if (m_tray_icon)
        log("Tray icon object exists but is not embedded");
    give_up_tray_icon();
}

void Nimbrel::give_up_tray_icon()
{
    // Pointer and flag are cleared together, so is_tray_embedded() answers false from here on.
    m_tray_icon.reset();
    m_tray_ready = false;
    // Without a tray the hidden window would be out of reach for good, so an
    // interactive start shows it; closing it then quits, as it must without
    // a tray. A daemon start keeps to its promise of showing nothing.
    if (m_daemon_mode)
        return;
    // A window that is already on screen is left as it is and not raised.
    if (!get_visible()) {
        log("No system tray; showing the main window");
        show();
        present();
    }
}

// Both checks call this once the icon is embedded. Every call connects the handlers again, so a
// second call for the same icon would make one click toggle the window twice.
void Nimbrel::setup_tray_icon()
{
    log("setup_tray_icon() called");
    if (!m_tray_icon) {
        error("No tray icon to setup");
        return;
    }
    log("Setting up tray icon signals and properties...");
    m_tray_icon->set_tooltip_text(tray_tooltip);
    m_tray_icon->signal_activate().connect(sigc::mem_fun(*this, &Nimbrel::on_tray_activated));
    m_tray_icon->signal_popup_menu().connect(sigc::mem_fun(*this, &Nimbrel::on_tray_right_click));
    m_tray_icon->set_visible(true);
    m_tray_ready = true;
    log("Tray icon setup complete! Tray should now be visible.");
}

void Nimbrel::on_tray_activated() { on_show_hide(); }

void Nimbrel::on_tray_right_click(guint button, guint32 activate_time)
{
    // The menu is built anew for each right-click; its items are managed, so they are destroyed
    // together with it.
    auto menu = std::make_unique<Gtk::Menu>();
    auto* about = Gtk::make_managed<Gtk::MenuItem>("About");
    auto* show_hide = Gtk::make_managed<Gtk::MenuItem>("Show/Hide");
    auto* exit = Gtk::make_managed<Gtk::MenuItem>("Exit");
    about->signal_activate().connect(sigc::mem_fun(*this, &Nimbrel::on_about));
    show_hide->signal_activate().connect(sigc::mem_fun(*this, &Nimbrel::on_show_hide));
    exit->signal_activate().connect(sigc::mem_fun(*this, &Nimbrel::on_quit));
    menu->append(*about);
    menu->append(*show_hide);
    menu->append(*exit);
    menu->show_all();
    menu->popup(button, activate_time);
    // popup() returns while the menu is still open, so the menu has to outlive this method.
    // Storing it here keeps it alive and lets go of the one from the previous right-click.
    m_tray_menu = std::move(menu);
}

// The icon is asked afresh each time because a tray can go away after a successful setup; the
// pointer test has to come before that call.
bool Nimbrel::is_tray_embedded() { return m_tray_ready && m_tray_icon && m_tray_icon->is_embedded(); }

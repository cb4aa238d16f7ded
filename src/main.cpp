#include <gdkmm/screen.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <cstring>
#include <iostream>

#include "ui/application.h"

namespace {

bool is_daemon = false;

constexpr const char* kStyleSheet =
    ".dim-label { color: @theme_fg_color; opacity: 0.7; font-size: smaller; }\n"
    "row.odd { background-color: alpha(currentColor, 0.05); }\n"
    "row.even { background-color: transparent; }\n"
    "row:hover { background-color: alpha(@theme_selected_bg_color, 0.4); }";

// Exactly "--daemon" or "-d"; "--daemon=1" or "-D" do not count.
bool daemon_requested(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--daemon") == 0 || std::strcmp(argv[i], "-d") == 0)
            return true;
    }
    return false;
}

void install_style_sheet()
{
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(kStyleSheet);
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void apply_gtk_settings()
{
    try {
        auto settings = Gtk::Settings::get_default();
        settings->property_gtk_icon_theme_name() = "oxygen";
        settings->property_gtk_enable_mnemonics() = true;
    } catch (const Glib::Exception& e) {
        std::cerr << "Failed to set GTK settings: " << e.what() << std::endl;
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    is_daemon = daemon_requested(argc, argv);
    auto app = Application::create();
    app->set_daemon_mode(is_daemon);
    install_style_sheet();
    apply_gtk_settings();
    return app->run(argc, argv);
}

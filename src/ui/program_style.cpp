#include "ui/program_style.h"

#include <gdkmm/screen.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <glib.h>

namespace {

constexpr const char* kStyleSheet =
    ".dim-label { color: @theme_fg_color; opacity: 0.7; font-size: smaller; }\n"
    "row.odd { background-color: alpha(currentColor, 0.05); }\n"
    "row.even { background-color: transparent; }\n"
    "row:hover { background-color: alpha(@theme_selected_bg_color, 0.4); }\n"
    // The page switcher's buttons are radio buttons that draw no indicator,
    // yet the theme's checked-radio picture (an SVG) is loaded for the hidden
    // indicator all the same, and with it librsvg, libxml2 and ICU: some
    // 8 MiB resident in a program that never shows the picture.
    "stackswitcher radio { -gtk-icon-source: none; }";

constexpr const char* kIconTheme = "oxygen";

}  // namespace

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
        settings->property_gtk_icon_theme_name() = kIconTheme;
        settings->property_gtk_enable_mnemonics() = true;
    } catch (const Glib::Exception& e) {
        g_warning("Failed to set GTK settings: %s", e.what().c_str());
    }
}

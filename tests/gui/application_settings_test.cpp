/*
 * Checks the program's switches and its look by their effects: the text of the config file, the
 * autostart entry on disk, and the style GTK computes for widgets. The switch tests run in a
 * temporary home, create an Application, flip a switch through the model's intents and compare the
 * model's answer with the files. Where a case needs stored text, it is written before the
 * Application that is to read it is created. The style tests need no Application: they call the
 * style functions directly and query widgets or the process-wide GTK settings.
 */
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/settings.h>

#include "support/test_support.h"
#include "ui/application.h"
#include "ui/program_style.h"

using test_support::file_exists;
using test_support::make_directories;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

namespace {

class ApplicationSwitchesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Directories only: with neither a config file nor an autostart entry in place, the
        // autostart test starts from the state of a first run.
        make_directories(home / ".config/autostart");
        make_directories(home / ".config/nimbrel");
    }

    std::string settings() const { return read_file(home / ".config/nimbrel/config"); }
    std::string entry_path() const { return home / ".config/autostart/nimbrel.desktop"; }

    TempHome home;
};

TEST_F(ApplicationSwitchesTest, NotificationsCountAsOnUntilSwitchedOff)
{
    // A missing key, a capitalised False and an empty value all read as on, unlike autostart,
    // where a misspelt or empty value reads as off.
    for (const char* stored : {"", "notifications_enabled=False\n", "notifications_enabled=\n"}) {
        write_file(home / ".config/nimbrel/config", stored);
        auto app = Application::create();
        EXPECT_TRUE(app->model().settings().notifications_enabled()) << stored;
    }

    write_file(home / ".config/nimbrel/config", "");
    auto app = Application::create();
    app->model().intents().activate(Intents::notifications);
    EXPECT_FALSE(app->model().settings().notifications_enabled());
    // The file was empty, yet one flip writes three keys: the two untouched ones go in with their
    // default, true.
    EXPECT_EQ(settings(), "autostart=true\nnotifications_enabled=false\nsync_enabled=true\n");
    app->model().intents().activate(Intents::notifications);
    EXPECT_TRUE(app->model().settings().notifications_enabled());
    EXPECT_EQ(settings(), "autostart=true\nnotifications_enabled=true\nsync_enabled=true\n");
}

// A fresh settings file says "true" while no entry exists yet; the switch
// believes the setting and its first flip removes the (missing) entry.
TEST_F(ApplicationSwitchesTest, AutostartFollowsTheSettingNotTheEntry)
{
    auto app = Application::create();
    EXPECT_TRUE(app->model().settings().autostart());
    EXPECT_FALSE(file_exists(entry_path()));

    // Removing an entry that does not exist must stay silent, so stderr is captured around the
    // first flip.
    testing::internal::CaptureStderr();
    app->model().intents().activate(Intents::autostart);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(app->model().settings().autostart());
    EXPECT_NE(settings().find("autostart=false\n"), std::string::npos);
    EXPECT_FALSE(file_exists(entry_path()));

    app->model().intents().activate(Intents::autostart);
    EXPECT_TRUE(app->model().settings().autostart());
    EXPECT_NE(settings().find("autostart=true\n"), std::string::npos);
    // The newline in the pattern ties the match to the start of a line, so a key such as TryExec
    // would not pass for Exec.
    EXPECT_NE(read_file(entry_path()).find("\nExec="), std::string::npos);

    app->model().intents().activate(Intents::autostart);
    EXPECT_FALSE(file_exists(entry_path()));
}

TEST_F(ApplicationSwitchesTest, AutostartIsOnOnlyForExactlyTrue)
{
    for (const char* value : {"True", "1", "true\r", ""}) {
        write_file(home / ".config/nimbrel/config", std::string("autostart=") + value + "\n");
        auto app = Application::create();
        EXPECT_FALSE(app->model().settings().autostart()) << value;
        app->model().intents().activate(Intents::autostart);
        EXPECT_TRUE(app->model().settings().autostart()) << value;
        EXPECT_TRUE(file_exists(entry_path())) << value;
    }
}

TEST_F(ApplicationSwitchesTest, SyncDirIsReadFromTheSettings)
{
    // The value has a blank and a second equals sign: the line splits at the first one, which
    // leaves "/home/u/One Drive=x" whole.
    write_file(home / ".config/nimbrel/config", "sync_dir=/home/u/One Drive=x\n");
    EXPECT_EQ(Application::create()->model().settings().sync_dir(), "/home/u/One Drive=x");
}

double css_opacity(Gtk::Widget& widget, GtkStateFlags state = GTK_STATE_FLAG_NORMAL)
{
    GValue value = G_VALUE_INIT;
    gtk_style_context_get_property(widget.get_style_context()->gobj(), "opacity", state, &value);
    double opacity = g_value_get_double(&value);
    g_value_unset(&value);
    return opacity;
}

double background_alpha(Gtk::Widget& widget, GtkStateFlags state = GTK_STATE_FLAG_NORMAL)
{
    // GTK initialises the value itself and expects it zeroed. The boxed colour belongs to the
    // value, so alpha is copied out before the unset.
    GValue value = G_VALUE_INIT;
    gtk_style_context_get_property(widget.get_style_context()->gobj(), "background-color", state, &value);
    double alpha = static_cast<const GdkRGBA*>(g_value_get_boxed(&value))->alpha;
    g_value_unset(&value);
    return alpha;
}

double font_size(Gtk::Widget& widget)
{
    GValue value = G_VALUE_INIT;
    gtk_style_context_get_property(widget.get_style_context()->gobj(), "font-size", GTK_STATE_FLAG_NORMAL, &value);
    double size = g_value_get_double(&value);
    g_value_unset(&value);
    return size;
}

// The style sheet wins over the theme's own rules for the same selectors.
TEST(ProgramStyle, StyleSheetShapesDimLabelsAndListRows)
{
    install_style_sheet();

    Gtk::Label plain("plain");
    Gtk::Label dim("dim");
    dim.get_style_context()->add_class("dim-label");
    EXPECT_DOUBLE_EQ(css_opacity(dim), 0.7);
    EXPECT_LT(font_size(dim), font_size(plain));

    Gtk::ListBoxRow odd;
    Gtk::ListBoxRow even;
    odd.get_style_context()->add_class("odd");
    even.get_style_context()->add_class("even");
    EXPECT_NEAR(background_alpha(odd), 0.05, 0.001);
    EXPECT_EQ(background_alpha(even), 0.0);
    // GTK expects the state passed to the query to match the context's own, so the hover state is
    // set first.
    odd.get_style_context()->set_state(Gtk::STATE_FLAG_PRELIGHT);
    EXPECT_NEAR(background_alpha(odd, GTK_STATE_FLAG_PRELIGHT), 0.4, 0.001);
}

TEST(ProgramStyle, GtkSettingsNameTheIconThemeAndShowMnemonics)
{
    auto settings = Gtk::Settings::get_default();
    // Switched off beforehand, so finding it on afterwards proves that apply_gtk_settings() set
    // it.
    settings->property_gtk_enable_mnemonics() = false;
    testing::internal::CaptureStderr();
    apply_gtk_settings();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(settings->property_gtk_icon_theme_name().get_value(), "oxygen");
    EXPECT_TRUE(settings->property_gtk_enable_mnemonics().get_value());
}

}  // namespace

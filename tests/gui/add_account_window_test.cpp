// The add-account window's steps as a person answers them: what each answer
// emits, what it refuses in place, and the library step's choice.
#include "ui/add_account_window.h"

#include "gui/gui_helpers.h"
#include "support/test_support.h"

#include <gtkmm/radiobutton.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using gui_helpers::find_all;
using gui_helpers::find_first;
using test_support::run_main_loop_until;

namespace {

// Runs the loop for a fixed 100 ms, as the condition is never true. The helpers below look at
// mapped widgets only, so a change of step has to take effect before they are asked.
void settle() { run_main_loop_until([] { return false; }, 100); }

// What the window has emitted so far. An empty source means that no account was chosen, which is
// how a refusal is recognised; sites and libraries collect every answer in order.
struct Chosen {
    std::string name, config_dir;
    std::optional<AddAccountWindow::Source> source;
    std::vector<std::string> sites;
    std::vector<std::size_t> libraries;
};

// Shows a fresh window and records its signals. The handlers keep a pointer to this object, so it
// must stay where it was built and not be copied or moved.
struct WindowUnderTest {
    WindowUnderTest()
    {
        window.signal_account_chosen().connect(
            [this](const std::string& name, const std::string& dir, AddAccountWindow::Source source) {
                chosen.name = name;
                chosen.config_dir = dir;
                chosen.source = source;
            });
        window.signal_site_chosen().connect([this](const std::string& site) { chosen.sites.push_back(site); });
        window.signal_library_chosen().connect([this](std::size_t i) { chosen.libraries.push_back(i); });
        window.show();
        settle();
    }

    Gtk::RadioButton& radio(const std::string& label)
    {
        // The label is compared as it was set, with the underscore that marks the shortcut key.
        // Requiring a mapped button leaves out those that are not on screen.
        auto* found = find_first<Gtk::RadioButton>(
            window, [&](Gtk::RadioButton& b) { return b.get_label() == label && b.get_mapped(); });
        EXPECT_NE(found, nullptr) << label;
        return *found;
    }
    std::vector<Gtk::Entry*> showing_entries()
    {
        // Callers go by position: the first entry on the first step is the account's name, the
        // second, once shown, the folder.
        return find_all<Gtk::Entry>(window, [](Gtk::Entry& e) { return e.get_mapped(); });
    }
    std::vector<std::string> showing_labels()
    {
        std::vector<std::string> texts;
        for (auto* label : find_all<Gtk::Label>(window, [](Gtk::Label& l) { return l.get_mapped(); }))
            texts.push_back(label->get_text());
        return texts;
    }
    // Matches part of a label, so tests need not repeat whole sentences.
    bool showing(const std::string& text)
    {
        for (const auto& label : showing_labels())
            if (label.find(text) != std::string::npos)
                return true;
        return false;
    }
    void answer()
    {
        // Sends the dialog's OK response directly instead of clicking a button, then lets the next
        // step or the refusal appear.
        window.response(Gtk::RESPONSE_OK);
        settle();
    }

    AddAccountWindow window;
    Chosen chosen;
};

}  // namespace

TEST(AddAccountWindow, TheNameStepSaysHowTheAccountSignsIn)
{
    const struct {
        const char* choice;
        AddAccountWindow::Source source;
    } table[] = {
        {"_Sign in to the account", AddAccountWindow::Source::SignIn},
        {"Sign in, then sync a SharePoint _library (work or school account)", AddAccountWindow::Source::Library},
    };
    for (const auto& row : table) {
        // A new window for each row, so no choice carries over from the previous one.
        WindowUnderTest t;
        t.showing_entries().front()->set_text("work");
        t.radio(row.choice).set_active(true);
        t.answer();
        ASSERT_TRUE(t.chosen.source) << row.choice;
        EXPECT_EQ(*t.chosen.source, row.source) << row.choice;
        EXPECT_EQ(t.chosen.name, "work");
        // Neither way of signing in asks for a folder, so the directory is emitted empty.
        EXPECT_EQ(t.chosen.config_dir, "");
    }
}

TEST(AddAccountWindow, AHandMadeFolderMustBeAWholePath)
{
    // Has to exist before the window is used: the "~" typed below is expanded to this temporary
    // home.
    test_support::TempHome home;
    // No value in the second column means refused. An empty and a relative path are refused, "~/"
    // is expanded, and an absolute path is taken as typed.
    const struct {
        const char* typed;
        std::optional<std::string> taken;
    } table[] = {
        {"", std::nullopt},
        {".config/onedrive-team", std::nullopt},
        {"~/.config/onedrive-team", home.path() + "/.config/onedrive-team"},
        {"/srv/team", std::string("/srv/team")},
    };
    for (const auto& row : table) {
        WindowUnderTest t;
        t.showing_entries().front()->set_text("team");
        t.radio("_Use a client configuration folder set up by hand:").set_active(true);
        settle();
        // Fetched again after the choice, because the folder entry counts only once it is on
        // screen.
        auto entries = t.showing_entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(entries[1]->is_sensitive());
        entries[1]->set_text(row.typed);
        t.answer();
        if (row.taken) {
            ASSERT_TRUE(t.chosen.source) << row.typed;
            EXPECT_EQ(*t.chosen.source, AddAccountWindow::Source::ByHand);
            EXPECT_EQ(t.chosen.config_dir, *row.taken);
        } else {
            // A refusal emits nothing and explains itself in the window, which stays on the same
            // step.
            EXPECT_FALSE(t.chosen.source) << row.typed;
            EXPECT_TRUE(t.showing("whole path")) << row.typed;
        }
    }
}

TEST(AddAccountWindow, TheSiteIsAskedAgainAfterARefusalAndTheLibraryPickedIsSaid)
{
    WindowUnderTest t;
    // Goes straight to the site step; the name step need not be answered first.
    t.window.ask_site();
    settle();
    t.showing_entries().front()->set_text("marketing");
    t.answer();
    EXPECT_EQ(t.chosen.sites, std::vector<std::string>{"marketing"});
    // While the client looks, nothing can be answered; its refusal lets the
    // name be typed again.
    t.window.wait_for_libraries();
    settle();
    EXPECT_TRUE(t.showing("Looking for the site"));
    // The entry stays visible but locked, so the typed name can still be read while the search
    // runs.
    EXPECT_FALSE(t.showing_entries().front()->is_sensitive());
    t.window.refuse("No SharePoint site is named \u201cmarketing\u201d");
    settle();
    EXPECT_FALSE(t.showing("Looking for the site"));
    EXPECT_TRUE(t.showing_entries().front()->is_sensitive());
    t.showing_entries().front()->set_text("Marketing");
    t.answer();
    // Both answers were emitted, in order, and the second differs only in its capital letter: the
    // name is passed on as typed.
    EXPECT_EQ(t.chosen.sites, (std::vector<std::string>{"marketing", "Marketing"}));

    t.window.ask_library("Marketing", {{"Marketing", "Documents", "b!A", "https://x/Shared%20Documents"},
                                       {"Marketing", "Brand Assets", "b!B", "https://x/Brand%20Assets"}});
    settle();
    EXPECT_TRUE(t.showing_entries().empty());
    // The address is shown decoded, with a space in place of %20.
    EXPECT_TRUE(t.showing("https://x/Brand Assets"));
    // The first is proposed.
    t.answer();
    // The answer above was given without picking anything and emits index 0. This one emits 1; the
    // number is the position in the list handed to ask_library().
    t.radio("Brand Assets").set_active(true);
    t.answer();
    EXPECT_EQ(t.chosen.libraries, (std::vector<std::size_t>{0, 1}));
    // A second listing replaces the first.
    t.window.ask_library("Eng", {{"Eng", "Designs", "b!C", "https://y"}});
    settle();
    // One button instead of three: the two from the first listing are gone.
    EXPECT_EQ(find_all<Gtk::RadioButton>(t.window, [](Gtk::RadioButton& b) { return b.get_mapped(); }).size(), 1u);
}

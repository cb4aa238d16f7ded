/*
 * Checks how the program finds its message catalogues and what gettext then makes of counts, entry
 * states and pass summaries. The plain tests need no catalogue: one compares paths, the other
 * relies on the English texts standing in for themselves. The fixture compiles the German and
 * French catalogues into a temporary directory, binds the domain to it, and each test then
 * switches language through the process environment and locale. That state is shared by the whole
 * process, so it is put back after each test.
 */
#include "core/translation.h"

#include "core/entry_state.h"
#include "core/pass_summary.h"
#include "support/test_support.h"

#include <glib/gi18n.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

using test_support::make_directories;
using test_support::TempDir;

TEST(TranslationTest, CataloguesAreFoundBesideABuildOrFromTheInstalledProgram)
{
    // Only build/locale is created, so the first program finds a catalogue folder beside itself.
    // usr/bin has none, so "../share/locale" is taken from there and gives usr/share/locale,
    // although that folder does not exist. An empty program path leaves nothing to start from and
    // yields the configured directory.
    TempDir tree;
    make_directories(tree / "build/locale");
    make_directories(tree / "usr/bin");
    struct Case {
        const char* name;
        std::string program;
        std::string expected;
    } cases[] = {
        {"build tree", tree / "build/nimbrel", tree / "build/locale"},
        {"installed", tree / "usr/bin/nimbrel", tree / "usr/share/locale"},
        {"unknown program", "", "/configured/share/locale"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translation::locale_dir(c.program, "../share/locale", "/configured/share/locale"), c.expected)
            << c.name;
}

TEST(TranslationTest, WithoutACatalogueTheEnglishFormsCarryTheNumber)
{
    EXPECT_EQ(translation::count_text("1 file downloaded", "%d files downloaded", 1), "1 file downloaded");
    EXPECT_EQ(translation::count_text("1 file downloaded", "%d files downloaded", 12), "12 files downloaded");
    EXPECT_EQ(translation::count_text("1 file downloaded", "%d files downloaded", 0), "0 files downloaded");
}

// The real catalogues of po/, compiled and bound as the program binds them,
// with LANGUAGE choosing among them.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable must name the source tree that holds po/. A failed ASSERT here ends the
        // set-up, and GoogleTest then skips the test body.
        const char* source = std::getenv("NIMBREL_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        for (const char* lang : {"de", "fr"}) {
            // gettext looks for language/LC_MESSAGES/domain.mo below the bound directory, so both
            // this layout and the file name matter.
            const std::string dir = m_locale / (std::string(lang) + "/LC_MESSAGES");
            make_directories(dir);
            const std::string command = "msgfmt -o '" + dir + "/nimbrel.mo' '" + source + "/po/" + lang + ".po'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        bindtextdomain(translation::domain, m_locale.path().c_str());
        bind_textdomain_codeset(translation::domain, "UTF-8");
        textdomain(translation::domain);
    }

    void TearDown() override
    {
        // Tests that expect English would otherwise depend on whether they run before or after
        // this fixture.
        g_unsetenv("LANGUAGE");
        std::setlocale(LC_ALL, "C");
        textdomain("messages");
    }

    // LANGUAGE is ignored in the C locale. Naming the domain again makes
    // gettext forget the translations it found for the last language.
    void use(const char* language)
    {
        g_setenv("LANGUAGE", language, TRUE);
        std::setlocale(LC_ALL, "C.UTF-8");
        textdomain(translation::domain);
    }

    TempDir m_locale;
};

TEST_F(CatalogueTest, EachLanguagePicksItsOwnPluralForm)
{
    struct Case {
        const char* language;
        long n;
        const char* expected;
    } cases[] = {
        {"de", 1, "1 Datei heruntergeladen"},  {"de", 0, "0 Dateien heruntergeladen"},
        {"de", 5, "5 Dateien heruntergeladen"}, {"fr", 1, "1 fichier téléchargé"},
        // French counts nothing in the singular, as one.
        {"fr", 0, "0 fichier téléchargé"},       {"fr", 2, "2 fichiers téléchargés"},
    };
    // The count 0 shows that the rule comes from the catalogue: German takes the plural form for
    // it, French the singular.
    for (const Case& c : cases) {
        use(c.language);
        EXPECT_EQ(translation::count_text("1 file downloaded", "%d files downloaded", c.n), c.expected)
            << c.language << " " << c.n;
    }
}

TEST_F(CatalogueTest, StatesAndSummariesAreShownTranslatedButDiagnosedInEnglish)
{
    use("de");
    EXPECT_STREQ(entry_state_text(EntryState::Skipped), "Übersprungen");
    EXPECT_STREQ(entry_state_message_id(EntryState::Skipped), "Skipped");
    // The state is read back from the English id only: a German text names no state.
    EXPECT_EQ(entry_state_from_text("Skipped"), EntryState::Skipped);
    EXPECT_EQ(entry_state_from_text("Übersprungen"), std::nullopt);

    PassSummary summary;
    summary.downloaded = 3;
    summary.uploaded = 1;
    // The same summary object is read in both languages, so its text has to be put together at
    // each call and not kept from the first.
    EXPECT_EQ(summary.text(), "3 Dateien heruntergeladen, 1 hochgeladen");
    use("fr");
    EXPECT_EQ(summary.text(), "3 fichiers téléchargés, 1 envoyé");
}

}  // namespace

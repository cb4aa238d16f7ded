#include "core/command_line.h"

#include <glib.h>
#include <glib/gi18n.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "version.h"

namespace {

enum class Asked { Nothing, Version, Help };

Asked asked(int argc, char* argv[])
{
    Asked found = Asked::Nothing;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            break;
        if (std::strcmp(arg, "--version") == 0)
            return Asked::Version;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0 ||
            std::strcmp(arg, "--help-all") == 0)
            found = Asked::Help;
    }
    return found;
}

// The options as the application itself takes them, in GLib's own words.
void print_help(const char* program)
{
    const GOptionEntry entries[] = {
        {command_line::daemon_option, command_line::daemon_short, 0, G_OPTION_ARG_NONE, nullptr,
         _(command_line::daemon_description), nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, nullptr, _(command_line::version_description), nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext* context = g_option_context_new(nullptr);
    g_option_context_add_main_entries(context, entries, nullptr);
    g_set_prgname(program);
    gchar* help = g_option_context_get_help(context, TRUE, nullptr);
    std::cout << help << std::flush;
    g_free(help);
    g_option_context_free(context);
}

}  // namespace

std::optional<int> command_line::answer_information_options(int argc, char* argv[])
{
    switch (asked(argc, argv)) {
    case Asked::Version:
        std::cout << "Nimbrel " << NIMBREL_VERSION << std::endl;
        return EXIT_SUCCESS;
    case Asked::Help: {
        const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
        print_help(slash ? slash + 1 : argc > 0 ? argv[0] : "nimbrel");
        return EXIT_SUCCESS;
    }
    case Asked::Nothing:
        break;
    }
    return std::nullopt;
}

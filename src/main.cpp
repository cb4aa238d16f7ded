#include <cstring>

#include "core/command_line.h"
#include "core/translation.h"
#include "ui/application.h"
#include "ui/program_style.h"

namespace {

// Exactly "--daemon" or "-d", anywhere after the program name; "--daemon=1"
// or "-D" do not count.
bool daemon_requested(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--daemon") == 0 || std::strcmp(argv[i], "-d") == 0)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Before anything makes a text: the option descriptions of --help too.
    translation::set_up(NIMBREL_LOCALEDIR_FROM_PROGRAM, NIMBREL_LOCALEDIR);
    // Answered before GTK is set up: no display, no bus, nothing written.
    if (auto status = command_line::answer_information_options(argc, argv))
        return *status;
    auto app = Application::create();
    app->set_daemon_mode(daemon_requested(argc, argv));
    install_style_sheet();
    apply_gtk_settings();
    return app->run(argc, argv);
}

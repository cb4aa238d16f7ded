#include <glibmm/init.h>
#include <giomm/init.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/log_capture.h"

int main(int argc, char** argv)
{
    test_support::install_log_writer();
    // The program records the clients it starts in the user's runtime
    // directory: a test outside the sandbox gets a directory of its own, set
    // before GLib first reads it.
    std::string runtime;
    if (!std::getenv("NIMBREL_SANDBOX_SCRATCH")) {
        std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-test-runtime.XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            runtime = pattern;
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
    }
    Glib::init();
    Gio::init();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!runtime.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }
    return result;
}

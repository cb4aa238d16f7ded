/*
 * Runs the GTK tests, with the log writer installed before GTK starts.
 */
#include <gtkmm/main.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

int main(int argc, char** argv)
{
    test_support::install_log_writer();
    ::testing::InitGoogleTest(&argc, argv);
    Gtk::Main kit(argc, argv);
    return RUN_ALL_TESTS();
}

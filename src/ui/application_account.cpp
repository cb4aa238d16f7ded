#include "ui/application.h"

// The deletion is the model's; the windows go at once, so nothing is asked
// of a model that is winding down.
void Application::remove_account(bool delete_sync_dir)
{
    for (Gtk::Window* window : get_windows())
        window->hide();
    model().remove_account(delete_sync_dir, [this] { request_quit(); });
}

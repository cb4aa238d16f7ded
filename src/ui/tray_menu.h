#pragma once

#include <giomm/actiongroup.h>
#include <gtkmm/menu.h>

#include <memory>

#include "core/tray_look.h"

// The tray's right-click menu as GTK draws it, for the look of one moment:
// the state line, Show/Hide, Pause or Resume Sync, Open Sync Folder, About
// and Exit, the same entries as the StatusNotifierItem's exported menu. Each
// entry activates the application's intent of that name ("show-hide",
// "sync", "open-folder", "about", "quit") and is greyed, also while the menu
// is open, whenever the intent is disabled. With several accounts, each has
// a section of its own (its state line, the warning of its space while
// there is one, Pause or Resume, Open Sync Folder, activating its own
// intents) above Show/Hide and the common entries.
std::unique_ptr<Gtk::Menu> build_tray_menu(const TrayLook& look, const Glib::RefPtr<Gio::ActionGroup>& actions);

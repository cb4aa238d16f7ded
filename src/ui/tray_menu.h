#pragma once

#include <gtkmm/menu.h>
#include <sigc++/signal.h>

#include <memory>

#include "core/tray_look.h"

// Where the entries of a tray's menu send their clicks.
struct TrayMenuTargets {
    sigc::signal<void()>* show_hide;
    sigc::signal<void()>* pause_resume;
    sigc::signal<void()>* open_folder;
    sigc::signal<void()>* about;
    sigc::signal<void()>* exit;
};

// The tray's right-click menu as GTK draws it, for the look of one moment:
// the state line, Show/Hide, Pause or Resume Sync, Open Sync Folder, About
// and Exit, the same entries as the StatusNotifierItem's exported menu.
std::unique_ptr<Gtk::Menu> build_tray_menu(const TrayLook& look, const TrayMenuTargets& targets);

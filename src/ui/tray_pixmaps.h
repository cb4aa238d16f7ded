#pragma once

#include <gdkmm/pixbuf.h>
#include <giomm/icon.h>

#include <string>
#include <vector>

// The tray icons compiled into the program (see cmake/TrayIcons.cmake), for
// runs where no theme holds them: the sizes there are, and the picture of
// one icon at one of them.
const std::vector<int>& tray_pixmap_sizes();
// Null when there is no such icon or size.
Glib::RefPtr<Gdk::Pixbuf> tray_pixmap(const std::string& icon_name, int size);

// The picture of `icon_name` for a desktop notification, found wherever the
// program runs from, as the tray's is: by name where Nimbrel's icons are
// installed; else the compiled-in picture, written once per run into the
// user's runtime directory, for notification daemons take a picture by name
// or by file and not by pixels. Null when neither can be had.
Glib::RefPtr<Gio::Icon> notification_icon(const std::string& icon_name);

#pragma once

#include <gdkmm/pixbuf.h>

#include <string>
#include <vector>

// The tray icons compiled into the program (see cmake/TrayIcons.cmake), for
// runs where no theme holds them: the sizes there are, and the picture of
// one icon at one of them.
const std::vector<int>& tray_pixmap_sizes();
// Null when there is no such icon or size.
Glib::RefPtr<Gdk::Pixbuf> tray_pixmap(const std::string& icon_name, int size);

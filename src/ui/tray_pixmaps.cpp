#include "ui/tray_pixmaps.h"

#include <gio/gio.h>

extern "C" void nimbrel_tray_icons_register_resource(void);

namespace {

// Registered on first use: the resource lives in a static library, whose
// constructor-registered form the linker would drop as unreferenced.
void register_once()
{
    static const bool registered = [] {
        nimbrel_tray_icons_register_resource();
        return true;
    }();
    (void)registered;
}

}  // namespace

const std::vector<int>& tray_pixmap_sizes()
{
    static const std::vector<int> sizes = {22, 32, 48};
    return sizes;
}

Glib::RefPtr<Gdk::Pixbuf> tray_pixmap(const std::string& icon_name, int size)
{
    register_once();
    try {
        return Gdk::Pixbuf::create_from_resource("/org/nimbrel/tray/" + std::to_string(size) + "/" + icon_name +
                                                 ".png");
    } catch (const Glib::Error&) {
        return {};
    }
}

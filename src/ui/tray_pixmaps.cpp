/*
 * Loads icon pictures from the resource linked into the program and turns them into icons a
 * notification can carry. tray_pixmap makes sure the resource is registered before each lookup;
 * notification_icon falls back on it when no theme has the icons, saving the picture as a PNG and
 * remembering its path by icon name.
 */
#include "ui/tray_pixmaps.h"

#include "ui/sni_tray.h"

#include <gio/gio.h>
#include <giomm/file.h>
#include <giomm/fileicon.h>
#include <giomm/themedicon.h>
#include <glib/gstdio.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>

#include <map>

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
        // Size 22 and name "x" are looked up as /org/nimbrel/tray/22/x.png; a failed load throws
        // and becomes null below.
        return Gdk::Pixbuf::create_from_resource("/org/nimbrel/tray/" + std::to_string(size) + "/" + icon_name +
                                                 ".png");
    } catch (const Glib::Error&) {
        return {};
    }
}

Glib::RefPtr<Gio::Icon> notification_icon(const std::string& icon_name)
{
    if (SniTray::nimbrel_icons_installed())
        return Gio::ThemedIcon::create(icon_name);
    // Only successful writes enter this map, so a failed one is tried again at the next call.
    static std::map<std::string, std::string> written;
    auto found = written.find(icon_name);
    if (found == written.end()) {
        // The last size is the largest, 48, as long as the list stays in ascending order.
        const auto pixbuf = tray_pixmap(icon_name, tray_pixmap_sizes().back());
        if (!pixbuf)
            return {};
        const std::string dir = Glib::build_filename(Glib::get_user_runtime_dir(), "nimbrel");
        const std::string path = Glib::build_filename(dir, icon_name + ".png");
        try {
            // A directory that already exists counts as success.
            if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
                return {};
            gchar* buffer = nullptr;
            gsize size = 0;
            pixbuf->save_to_buffer(buffer, size, "png");
            // PNG data holds zero bytes, so the length is passed; copying first lets the buffer be
            // freed before the write, which may throw.
            const std::string bytes(buffer, size);
            g_free(buffer);
            Glib::file_set_contents(path, bytes);
        } catch (const Glib::Error&) {
            return {};
        }
        found = written.emplace(icon_name, path).first;
    }
    const Glib::RefPtr<Gio::File> file = Gio::File::create_for_path(found->second);
    // The wrapper takes over the reference g_file_icon_new returns, so no unref follows.
    return Glib::wrap(G_FILE_ICON(g_file_icon_new(file->gobj())));
}

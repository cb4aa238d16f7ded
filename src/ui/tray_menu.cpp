#include "ui/tray_menu.h"

#include <glib/gi18n.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>

std::unique_ptr<Gtk::Menu> build_tray_menu(const TrayLook& look, const TrayMenuTargets& targets)
{
    auto menu = std::make_unique<Gtk::Menu>();
    auto add = [&menu](const std::string& label, sigc::signal<void()>* clicked) {
        auto* item = Gtk::make_managed<Gtk::MenuItem>(label);
        item->signal_activate().connect([clicked] { clicked->emit(); });
        menu->append(*item);
        return item;
    };
    auto* state = Gtk::make_managed<Gtk::MenuItem>(look.summary);
    state->set_sensitive(false);
    menu->append(*state);
    menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
    add(_("Show/Hide"), targets.show_hide);
    add(look.pause_label, targets.pause_resume)->set_sensitive(look.pause_sensitive);
    add(_("Open Sync Folder"), targets.open_folder);
    menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
    add(C_("tray menu", "About"), targets.about);
    add(_("Exit"), targets.exit);
    menu->show_all();
    return menu;
}

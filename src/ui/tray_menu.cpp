/*
 * Turns one TrayLook into a tree of widgets tied to an action group by action names alone. Labels
 * are fixed when the menu is built, while sensitivity keeps following the group's signals until
 * the items go. The caller owns the returned menu, and the managed items are destroyed with it.
 */
#include "ui/tray_menu.h"

#include <glib/gi18n.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <sigc++/adaptors/track_obj.h>

namespace {

// A null group counts as disabled, so a menu built without actions still appears, with its entries
// greyed.
bool enabled(const Glib::RefPtr<Gio::ActionGroup>& actions, const std::string& name)
{
    return actions && actions->has_action(name) && actions->get_action_enabled(name);
}

}  // namespace

std::unique_ptr<Gtk::Menu> build_tray_menu(const TrayLook& look, const Glib::RefPtr<Gio::ActionGroup>& actions)
{
    auto menu = std::make_unique<Gtk::Menu>();
    auto add = [&menu, &actions](const std::string& label, const std::string& name) {
        auto* item = Gtk::make_managed<Gtk::MenuItem>(label);
        // The group and the name are captured by value because the handler outlives this call; the
        // check runs again at the click.
        item->signal_activate().connect([actions, name] {
            if (enabled(actions, name))
                actions->activate_action(name);
        });
        item->set_sensitive(enabled(actions, name));
        // The group may outlive the menu: track_obj ends this connection when the item is
        // destroyed, before the raw pointer can dangle.
        if (actions)
            actions->signal_action_enabled_changed(name).connect(
                sigc::track_obj([item](const Glib::ustring&, bool now) { item->set_sensitive(now); }, *item));
        menu->append(*item);
    };
    auto add_state = [&menu](const std::string& line) {
        auto* state = Gtk::make_managed<Gtk::MenuItem>(line);
        state->set_sensitive(false);
        menu->append(*state);
    };
    if (look.accounts.empty()) {
        add_state(look.summary);
        menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
        add(_("Show/Hide"), "show-hide");
        add(look.pause_label, "sync");
        add(_("Open Sync Folder"), "open-folder");
    } else {
        for (const auto& account : look.accounts) {
            add_state(account.line);
            if (!account.quota_warning.empty())
                add_state(account.quota_warning);
            // An empty suffix leaves the plain name "sync"; a suffix of "-b" would give "sync-b".
            add(account.pause_label, "sync" + account.action_suffix);
            add(_("Open Sync Folder"), "open-folder" + account.action_suffix);
            menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
        }
        add(_("Show/Hide"), "show-hide");
        add(_("Add Account…"), "add-account");
    }
    add(C_("tray menu", "Preferences"), "preferences");
    menu->append(*Gtk::make_managed<Gtk::SeparatorMenuItem>());
    add(C_("tray menu", "About"), "about");
    add(_("Exit"), "quit");
    menu->show_all();
    return menu;
}

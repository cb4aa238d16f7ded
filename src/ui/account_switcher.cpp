#include "ui/account_switcher.h"

#include <glib/gi18n.h>
#include <glibmm/main.h>

#include "core/accounts.h"

namespace {

// A combo box id may not be empty: the first account's is a dot, which no
// account's name holds.
std::string id_of(const std::string& name) { return name.empty() ? "." : name; }
std::string name_of(const std::string& id) { return id == "." ? "" : id; }

}  // namespace

AccountSwitcher::AccountSwitcher(Accounts& accounts, std::string shown)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), m_accounts(accounts), m_shown(std::move(shown))
{
    m_label.set_text_with_mnemonic(_("_Account:"));
    m_label.set_mnemonic_widget(m_choice);
    pack_start(m_label, Gtk::PACK_SHRINK);
    pack_start(m_choice, Gtk::PACK_EXPAND_WIDGET);
    set_margin_bottom(6);
    m_choice.signal_changed().connect(sigc::mem_fun(*this, &AccountSwitcher::on_changed));
    // Packed after the window has shown its children: its own are shown here.
    show_all_children();
    for (const auto& model : m_accounts.models())
        follow(*model);
    // The widget goes before the accounts do: its connections go with it.
    m_accounts.signal_added().connect(sigc::track_obj(
        [this](SyncModel& model) {
            follow(model);
            refill();
        },
        *this));
    // After the model has gone from the list.
    m_accounts.signal_removing().connect(sigc::track_obj(
        [this](SyncModel&) { Glib::signal_idle().connect_once(sigc::mem_fun(*this, &AccountSwitcher::refill)); },
        *this));
    refill();
}

std::string AccountSwitcher::entry_text(SyncModel& model)
{
    const AccountEntry account = model.account();
    // TRANSLATORS: an account in the main window's list: %1 its name, %2
    // its state ("Up to date"), %3 its sync folder.
    return Glib::ustring::compose(_("%1 \u2014 %2 (%3)"), account_display_name(account),
                                  sync_state_summary(model.supervisor().state()), account.sync_dir)
        .raw();
}

void AccountSwitcher::follow(SyncModel& model)
{
    model.supervisor().signal_state_changed().connect(
        sigc::track_obj([this](const SyncState&) { refill(); }, *this));
}

void AccountSwitcher::refill()
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& model : m_accounts.models())
        entries.emplace_back(id_of(model->account_name()), entry_text(*model));
    m_filling = true;
    // Most state changes change no line (a transfer's item, say): the list
    // is rebuilt only when a line differs, so an open list stays open under
    // the user and a screen reader hears nothing new.
    if (entries != m_entries) {
        m_choice.remove_all();
        for (const auto& [id, text] : entries)
            m_choice.append(id, text);
        m_entries = std::move(entries);
    }
    if (m_choice.get_active_id() != id_of(m_shown))
        m_choice.set_active_id(id_of(m_shown));
    m_filling = false;
    set_visible(m_accounts.models().size() > 1);
}

void AccountSwitcher::on_changed()
{
    if (m_filling)
        return;
    const std::string chosen = name_of(m_choice.get_active_id());
    if (chosen == m_shown)
        return;
    // The list shows this window's account until another window is there.
    m_filling = true;
    m_choice.set_active_id(id_of(m_shown));
    m_filling = false;
    m_switch.emit(chosen);
}

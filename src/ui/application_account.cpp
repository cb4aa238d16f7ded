#include "ui/application.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <glibmm/main.h>

#include "core/client_files.h"
#include "core/sync_folder.h"
#include "ui/add_account_window.h"

// The deletion is the model's; the windows go at once, so nothing is asked
// of a model that is winding down. What stayed on the disk is told before
// the program ends: the account is gone either way.
void Application::remove_account(bool delete_sync_dir)
{
    for (Gtk::Window* window : get_windows())
        window->hide();
    // With other accounts the program goes on for them: only the first
    // account's client and files go, and it stays signed out.
    const bool others = accounts().models().size() > 1;
    model().remove_account(delete_sync_dir, [this, others](const std::optional<SyncModel::RemovalNotice>& notice) {
        if (others)
            switch_to_account(accounts().models()[1]->account_name());
        if (!notice) {
            if (!others)
                request_quit();
            return;
        }
        m_error_dialog = std::make_unique<Gtk::MessageDialog>(
            notice->text, false, notice->error ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_INFO, Gtk::BUTTONS_OK, true);
        m_error_dialog->set_title(_("Remove Account"));
        m_error_dialog->set_secondary_text(notice->detail, false);
        m_error_dialog->signal_response().connect([this, others](int) {
            if (others)
                m_error_dialog->hide();
            else
                request_quit();
        });
        show_in_front(*m_error_dialog);
    });
}

void Application::show_account_addition()
{
    if (!m_add_account_window || !m_adding.empty()) {
        // A half-added account's window is asked again from its first step.
        if (!m_adding.empty())
            abandon_added_account();
        m_add_account_window = std::make_unique<AddAccountWindow>();
        m_add_account_window->signal_account_chosen().connect(sigc::mem_fun(*this, &Application::on_account_chosen));
        m_add_account_window->signal_folder_chosen().connect(
            sigc::mem_fun(*this, &Application::on_added_account_folder));
        m_add_account_window->signal_hide().connect([this] {
            // Closed before its folder was chosen: the account is not added.
            if (!m_adding.empty() && !accounts().find(m_adding)->sign_in().under_way())
                Glib::signal_idle().connect_once([this] {
                    if (m_add_account_window && !m_add_account_window->get_visible())
                        abandon_added_account();
                });
        });
    }
    show_in_front(*m_add_account_window, false);
}

// The account is listed at once (its model signs in into its own
// directory); it stays only once it has a folder.
void Application::on_account_chosen(const std::string& name, const std::string& by_hand)
{
    const std::string config_dir = by_hand.empty() ? default_account_config_dir(name).value_or("") : by_hand;
    if (auto problem = account_name_problem(name, model().settings().accounts())) {
        m_add_account_window->refuse(*problem);
        return;
    }
    if (auto refusal = accounts().add({name, config_dir, ""})) {
        m_add_account_window->refuse(*refusal);
        return;
    }
    m_adding = name;
    SyncModel& account = *accounts().find(name);
    if (client_files::token_file_readable(config_dir)) {
        g_message("Account %s: using the sign-in in %s", name.c_str(), config_dir.c_str());
        ask_added_account_folder();
        return;
    }
    account.sign_in().signal_step().connect(
        [this, name](const SignInStep& step) { on_added_account_step(name, step); });
    // Under way before the window goes: its going does not abandon the account.
    account.sign_in().start(false);
    m_add_account_window->hide();
}

void Application::on_added_account_step(const std::string& name, const SignInStep& step)
{
    if (name != m_adding)
        return;
    switch (step.kind) {
    case SignInStep::Kind::succeeded:
        ask_added_account_folder();
        break;
    case SignInStep::Kind::failed:
        abandon_added_account();
        show_login_error(step.text);
        break;
    case SignInStep::Kind::given_up:
        abandon_added_account();
        break;
    default:
        break;
    }
}

void Application::ask_added_account_folder()
{
    m_add_account_window->ask_folder(default_account_sync_dir(m_adding).value_or(""));
    show_in_front(*m_add_account_window, false);
}

void Application::on_added_account_folder(const std::string& typed)
{
    SyncModel* account = accounts().find(m_adding);
    if (!account)
        return;
    const sync_folder::Choice choice = sync_folder::choose(typed);
    if (!choice.refusal.empty()) {
        m_add_account_window->refuse(choice.refusal);
        return;
    }
    AccountEntry entry = account->account();
    entry.sync_dir = choice.folder;
    if (auto refusal = account_refusal(model().settings().accounts(), entry)) {
        m_add_account_window->refuse(*refusal);
        return;
    }
    if (g_mkdir_with_parents(choice.folder.c_str(), 0700) != 0) {
        m_add_account_window->refuse(Glib::ustring::compose(_("The folder %1 could not be made."), choice.folder));
        return;
    }
    account->settings().set_sync_dir(choice.folder);
    m_adding.clear();
    m_add_account_window->hide();
    start_further_account(*account);
    switch_to_account(account->account_name());
}

void Application::abandon_added_account()
{
    const std::string name = m_adding;
    m_adding.clear();
    if (!name.empty())
        accounts().drop(name);
}

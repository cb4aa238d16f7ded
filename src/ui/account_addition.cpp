/*
 * Takes a further account through its name, sign-in, optional library and sync folder, each step
 * started by a signal from the window, the sign-in or the client. The steps share m_adding: it is
 * set once the account list accepts the name, cleared when the folder is settled or the account
 * abandoned, and compared by callbacks that may arrive late. A refused answer returns early, so
 * the addition stays at that step. The window is hidden during a sign-in and shown again by
 * signed_in().
 */
#include "ui/account_addition.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include "core/accounts.h"
#include "core/client_config.h"
#include "core/client_files.h"
#include "core/line_text.h"
#include "core/run_command.h"
#include "core/sync_folder.h"
#include "ui/front_window.h"

AccountAddition::AccountAddition(Accounts& accounts, FrontWindow& front) : m_accounts(accounts), m_front(front) {}

AccountAddition::~AccountAddition() = default;

void AccountAddition::show()
{
    // A window with no addition pending is reused as it stands. Otherwise abandon() runs before
    // the replacement, so m_adding is already empty if the old window's going sets off its hide
    // handler.
    if (!m_window || !m_adding.empty()) {
        // A half-added account's window is asked again from its first step.
        if (!m_adding.empty())
            abandon();
        m_window = std::make_unique<AddAccountWindow>();
        m_window->signal_account_chosen().connect(sigc::mem_fun(*this, &AccountAddition::on_account_chosen));
        m_window->signal_site_chosen().connect(sigc::mem_fun(*this, &AccountAddition::on_site_chosen));
        m_window->signal_library_chosen().connect(sigc::mem_fun(*this, &AccountAddition::on_library_chosen));
        m_window->signal_folder_chosen().connect(sigc::mem_fun(*this, &AccountAddition::on_folder_chosen));
        m_window->signal_hide().connect([this] {
            // Closed before its folder was chosen: the account is not added.
            if (!m_adding.empty() && !m_accounts.find(m_adding)->sign_in().under_way())
                Glib::signal_idle().connect_once(sigc::track_obj(
                    [this] {
                        // The window may have been shown again before the idle call ran; then the
                        // addition goes on.
                        if (m_window && !m_window->get_visible())
                            abandon();
                    },
                    *this));
        });
    }
    m_front.show(*m_window, false);
}

void AccountAddition::on_account_chosen(const std::string& name, const std::string& by_hand,
                                        AddAccountWindow::Source source)
{
    // A folder typed by hand wins over the default one for the name.
    const std::string config_dir = by_hand.empty() ? default_account_config_dir(name).value_or("") : by_hand;
    if (auto problem = account_name_problem(name, m_accounts.first().settings().accounts())) {
        m_window->refuse(*problem);
        return;
    }
    // The account is listed with an empty sync folder, which on_folder_chosen() fills in. m_adding
    // is set only after this succeeds, so a refusal leaves nothing to abandon.
    if (auto refusal = m_accounts.add({name, config_dir, ""})) {
        m_window->refuse(*refusal);
        return;
    }
    m_adding = name;
    m_wants_library = source == AddAccountWindow::Source::Library;
    m_libraries.clear();
    SyncModel& account = *m_accounts.find(name);
    // A readable token file in the chosen folder makes a sign-in needless: the window stays up and
    // goes straight to the next question.
    if (client_files::token_file_readable(config_dir)) {
        g_message("Account %s: using the sign-in in %s", name.c_str(), config_dir.c_str());
        signed_in();
        return;
    }
    // Connected before start(), so that no step is missed. The name is captured by value because
    // the handler outlives this call, and on_step() compares it with m_adding.
    account.sign_in().signal_step().connect(
        sigc::track_obj([this, name](const SignInStep& step) { on_step(name, step); }, *this));
    // Under way before the window goes: its going does not abandon the account.
    account.sign_in().start(false);
    m_window->hide();
}

void AccountAddition::on_step(const std::string& name, const SignInStep& step)
{
    // A step of an account whose addition has ended or been abandoned changes nothing: with
    // m_adding empty or another name, it stops here.
    if (name != m_adding)
        return;
    switch (step.kind) {
    case SignInStep::Kind::succeeded:
        signed_in();
        break;
    case SignInStep::Kind::failed:
        abandon();
        m_sign_in_failed.emit(step.text);
        break;
    case SignInStep::Kind::given_up:
        abandon();
        break;
    default:
        break;
    }
}

void AccountAddition::signed_in()
{
    if (m_wants_library) {
        m_window->ask_site();
        m_front.show(*m_window, false);
    } else {
        ask_folder();
    }
}

void AccountAddition::on_site_chosen(const std::string& typed)
{
    SyncModel* account = m_accounts.find(m_adding);
    if (!account)
        return;
    // Blanks around a pasted name are no part of it; the client matches the
    // rest exactly.
    const std::string site(line_text::trim(typed));
    if (site.empty()) {
        m_window->refuse(_("Type the name of the SharePoint site."));
        return;
    }
    m_window->wait_for_libraries();
    // The name travels with the query, since m_adding may have changed by the time the client
    // answers.
    const std::string name = m_adding;
    // track_obj empties the slot when this object is destroyed, and calling an empty slot does
    // nothing, so an answer arriving after that is harmless.
    const sigc::slot<void(const CommandResult&)> answered = sigc::track_obj(
        [this, name, site](const CommandResult& result) { on_listing(name, site, result); }, *this);
    account->client().run_library_query(site, [answered](const CommandResult& result) { answered(result); });
}

void AccountAddition::on_listing(const std::string& name, const std::string& site, const CommandResult& result)
{
    if (name != m_adding || !m_window)
        return;
    if (!result.started) {
        m_window->refuse(Glib::ustring::compose(_("The OneDrive client could not be started: %1"), result.error));
        return;
    }
    const auto listing = sharepoint_libraries::read_listing(result.output, result.exit_status, site);
    if (listing.problem != sharepoint_libraries::Problem::None) {
        g_message("Account %s: no library of the site %s to offer (the client's exit status %d)", name.c_str(),
                  site.c_str(), result.exit_status);
        m_window->refuse(sharepoint_libraries::problem_text(listing, site));
        return;
    }
    // Kept in the order handed to the window, because on_library_chosen() gets back only an index
    // into this list.
    m_libraries = listing.libraries;
    m_window->ask_library(site, m_libraries);
    m_front.show(*m_window, false);
}

void AccountAddition::on_library_chosen(std::size_t index)
{
    SyncModel* account = m_accounts.find(m_adding);
    if (!account || index >= m_libraries.size())
        return;
    const auto config_file = client_files::config_file(effective_config_dir(account->account()));
    if (!config_file) {
        m_window->refuse(_("The account's configuration folder is not known."));
        return;
    }
    // The drive_id is written before the folder is asked for; if that fails, the window shows the
    // problem and the folder question is not reached.
    if (auto problem = sharepoint_libraries::choose_library(*config_file, m_libraries[index].drive_id)) {
        m_window->refuse(*problem);
        return;
    }
    g_message("Account %s: syncs the library %s (drive_id %s)", m_adding.c_str(), m_libraries[index].name.c_str(),
              m_libraries[index].drive_id.c_str());
    ask_folder();
}

void AccountAddition::ask_folder()
{
    // A configuration set up by hand may name its folder already: the one
    // its client would sync is proposed.
    std::string proposed = default_account_sync_dir(m_adding).value_or("");
    // Each step of this chain may come up empty: no account, no configuration path, no readable
    // file, or no sync_dir or a blank one. The default folder then stands.
    if (SyncModel* account = m_accounts.find(m_adding))
        if (auto config = client_files::config_file(account->account().config_dir))
            if (auto text = client_config::read_file_text(*config))
                if (auto own = client_config::read_option(*text, "sync_dir"); own && !own->empty())
                    proposed = sync_folder::expanded(*own);
    m_window->ask_folder(proposed);
    m_front.show(*m_window, false);
}

void AccountAddition::on_folder_chosen(const std::string& typed)
{
    SyncModel* account = m_accounts.find(m_adding);
    if (!account)
        return;
    const sync_folder::Choice choice = sync_folder::choose(typed);
    if (!choice.refusal.empty()) {
        m_window->refuse(choice.refusal);
        return;
    }
    // Works on a copy, so the candidate folder can be checked against the listed accounts while
    // the account itself stays unchanged if it is refused.
    AccountEntry entry = account->account();
    entry.sync_dir = choice.folder;
    if (auto refusal = account_refusal(m_accounts.first().settings().accounts(), entry)) {
        m_window->refuse(*refusal);
        return;
    }
    // Made only after both checks, so a refused folder leaves no directory behind. An existing
    // directory counts as success and keeps its mode; 0700 applies to those created here.
    if (g_mkdir_with_parents(choice.folder.c_str(), 0700) != 0) {
        m_window->refuse(Glib::ustring::compose(_("The folder %1 could not be made."), choice.folder));
        return;
    }
    account->settings().set_sync_dir(choice.folder);
    // Cleared before hide(): the hide handler takes a name still set here, with no sign-in under
    // way, for an unfinished addition and would drop the finished account.
    m_adding.clear();
    m_window->hide();
    m_added.emit(*account);
}

void AccountAddition::abandon()
{
    // Copied and cleared first, so handlers that run during the drop find no addition pending.
    // With nothing being added, this does nothing.
    const std::string name = m_adding;
    m_adding.clear();
    if (!name.empty())
        m_accounts.drop(name);
}

#pragma once

#include <sigc++/signal.h>
#include <sigc++/trackable.h>

#include <memory>
#include <string>
#include <vector>

#include "core/sharepoint_libraries.h"
#include "core/sign_in.h"
#include "ui/add_account_window.h"

class Accounts;
class FrontWindow;
class SyncModel;
struct CommandResult;

// A further account's addition through the add-account window: its name and
// configuration folder, its sign-in (behind the window, which waits for it),
// for a SharePoint library the site's name and the library (its client lists
// the site's libraries; the one chosen becomes drive_id in the account's
// configuration), then its sync folder. The account is listed as soon as its
// name is taken (its model signs in into its own directory) and stays only
// once it has a folder; closed or failed before that, it goes again.
class AccountAddition : public sigc::trackable {
public:
    AccountAddition(Accounts& accounts, FrontWindow& front);
    ~AccountAddition();
    AccountAddition(const AccountAddition&) = delete;
    AccountAddition& operator=(const AccountAddition&) = delete;

    // The window in front; a half-added account's window from its first step.
    void show();

    // The account has its folder: it is kept and may run.
    sigc::signal<void(SyncModel&)>& signal_added() { return m_added; }
    // Its sign-in failed (the account is gone again); the text says why.
    sigc::signal<void(const std::string&)>& signal_sign_in_failed() { return m_sign_in_failed; }

private:
    void on_account_chosen(const std::string& name, const std::string& by_hand, AddAccountWindow::Source source);
    void on_step(const std::string& name, const SignInStep& step);
    void signed_in();
    void on_site_chosen(const std::string& typed);
    void on_listing(const std::string& name, const std::string& site, const CommandResult& result);
    void on_library_chosen(std::size_t index);
    void ask_folder();
    void on_folder_chosen(const std::string& typed);
    void abandon();

    Accounts& m_accounts;
    FrontWindow& m_front;
    std::unique_ptr<AddAccountWindow> m_window;
    // The account being added, by name, until its folder is chosen.
    std::string m_adding;
    // It syncs a SharePoint library, and the libraries its site listed.
    bool m_wants_library = false;
    std::vector<sharepoint_libraries::Library> m_libraries;
    sigc::signal<void(SyncModel&)> m_added;
    sigc::signal<void(const std::string&)> m_sign_in_failed;
};

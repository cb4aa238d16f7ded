#pragma once

#include <giomm/dbusconnection.h>
#include <giomm/dbuserror.h>
#include <giomm/dbusintrospection.h>
#include <giomm/dbusmethodinvocation.h>
#include <sigc++/connection.h>
#include <sigc++/trackable.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/tree_states.h"

class Accounts;
class SyncModel;

// The states of the sync folders' entries for file managers, on the session
// bus beside the application's actions: org.nimbrel.FileStates at
// /org/nimbrel/FileStates (docs/file-manager-interface.md). A file manager
// asks for the paths it shows and is told of changes; it never polls.
//
// Every account has its own TreeStates, fed by its own model; a path is
// answered by the account whose sync folder holds it (no two accounts'
// folders nest, so there is at most one). Accounts added or removed while
// the program runs are followed: a removed account's paths answer "unknown".
//
// A question with many paths is answered in slices, one per turn of the
// main loop, so the window and the clients' output go on meanwhile. Paths
// outside every sync folder are answered "unknown", as are paths that leave
// one through ".." or a symbolic link: nothing is said of them. A folder's
// entries can be asked for at once by the folder's path alone, so a file
// manager can draw a folder's first view with its emblems.
class FileStatesService : public sigc::trackable {
public:
    static constexpr const char* object_path = "/org/nimbrel/FileStates";
    static constexpr const char* interface_name = "org.nimbrel.FileStates";
    // Paths answered per turn of the main loop.
    static constexpr std::size_t slice = 500;

    // Follows every account's client output, reports and one-off syncs, and
    // the accounts' coming and going.
    FileStatesService(const Glib::RefPtr<Gio::DBus::Connection>& connection, Accounts& accounts);
    ~FileStatesService();
    FileStatesService(const FileStatesService&) = delete;
    FileStatesService& operator=(const FileStatesService&) = delete;

    // The states of the account of that name ("" the first); nullptr when
    // there is no such account.
    TreeStates* states_of(const std::string& account);

private:
    struct Account;
    struct Question;
    void add_account(SyncModel& model);
    void remove_account(SyncModel& model);
    void follow_model(Account& account);
    void on_method_call(const Glib::ustring& method, const Glib::VariantContainerBase& parameters,
                        const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation);
    std::unique_ptr<Question> question(const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation,
                                       std::vector<std::string> paths);
    std::unique_ptr<Question> folder_question(const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation,
                                              const std::string& folder);
    void on_get_property(Glib::VariantBase& value, const Glib::ustring& name);
    bool answer_slice();
    void emit_changed(Account& account, const std::vector<std::string>& relative_paths);
    void emit_reset();

    Glib::RefPtr<Gio::DBus::Connection> m_connection;
    std::vector<std::unique_ptr<Account>> m_accounts;
    Glib::RefPtr<Gio::DBus::NodeInfo> m_node;
    std::unique_ptr<Gio::DBus::InterfaceVTable> m_vtable;
    guint m_object_id = 0;
    std::deque<std::unique_ptr<Question>> m_questions;
    sigc::connection m_answering;
    std::vector<sigc::connection> m_connections;
};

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

class SyncModel;

// The states of the sync folder's entries for file managers, on the session
// bus beside the application's actions: org.nimbrel.FileStates at
// /org/nimbrel/FileStates (docs/file-manager-interface.md). A file manager
// asks for the paths it shows and is told of changes; it never polls.
//
// A question with many paths is answered in slices, one per turn of the
// main loop, so the window and the client's output go on meanwhile. Paths
// outside the sync folder are answered "unknown", as are paths that leave
// it through ".." or a symbolic link: nothing is said of them. A folder's
// entries can be asked for at once by the folder's path alone, so a file
// manager can draw a folder's first view with its emblems.
class FileStatesService : public sigc::trackable {
public:
    static constexpr const char* object_path = "/org/nimbrel/FileStates";
    static constexpr const char* interface_name = "org.nimbrel.FileStates";
    // Paths answered per turn of the main loop.
    static constexpr std::size_t slice = 500;

    // Follows `model`'s client output, reports and one-off syncs.
    FileStatesService(const Glib::RefPtr<Gio::DBus::Connection>& connection, SyncModel& model);
    ~FileStatesService();
    FileStatesService(const FileStatesService&) = delete;
    FileStatesService& operator=(const FileStatesService&) = delete;

    TreeStates& states() { return m_states; }

private:
    struct Question;
    void on_method_call(const Glib::ustring& method, const Glib::VariantContainerBase& parameters,
                        const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation);
    std::unique_ptr<Question> folder_question(const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation,
                                              const std::string& folder);
    void on_get_property(Glib::VariantBase& value, const Glib::ustring& name);
    void follow_model();
    std::string sync_dir();
    bool answer_slice();
    void emit_changed(const std::vector<std::string>& relative_paths);
    void emit_reset();
    std::string absolute(const std::string& relative) const;

    Glib::RefPtr<Gio::DBus::Connection> m_connection;
    SyncModel& m_model;
    TreeStates m_states;
    Glib::RefPtr<Gio::DBus::NodeInfo> m_node;
    std::unique_ptr<Gio::DBus::InterfaceVTable> m_vtable;
    guint m_object_id = 0;
    std::deque<std::unique_ptr<Question>> m_questions;
    sigc::connection m_answering;
    std::vector<sigc::connection> m_connections;
};

#include "core/file_states_service.h"

#include <glib.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <glibmm/variant.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/inside_paths.h"
#include "core/status_report.h"
#include "core/sync_model.h"

namespace {

constexpr const char* kInterfaceXml = R"xml(<node>
  <interface name="org.nimbrel.FileStates">
    <method name="GetStates">
      <arg name="paths" type="as" direction="in"/>
      <arg name="states" type="a(ss)" direction="out"/>
    </method>
    <method name="GetFolderStates">
      <arg name="folder" type="s" direction="in"/>
      <arg name="states" type="a(ss)" direction="out"/>
    </method>
    <signal name="StatesChanged">
      <arg name="states" type="a(ss)"/>
    </signal>
    <signal name="StatesReset"/>
    <property name="SyncFolder" type="s" access="read"/>
  </interface>
</node>)xml";

// The absolute paths of `folder`'s entries, sorted; none when it cannot be read.
std::vector<std::string> entries_of(const std::string& folder)
{
    std::vector<std::string> entries;
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir)
        return entries;
    while (const char* name = g_dir_read_name(dir))
        entries.push_back(Glib::build_filename(folder, name));
    g_dir_close(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

// One GetStates or GetFolderStates call being answered.
struct FileStatesService::Question {
    Glib::RefPtr<Gio::DBus::MethodInvocation> invocation;
    std::vector<std::string> paths;
    std::size_t next = 0;
    InsidePaths inside;
    // A folder's listing leaves out the entries refused rather than
    // answering them "unknown".
    bool leave_out_refused = false;
    GVariantBuilder answer;

    Question(Glib::RefPtr<Gio::DBus::MethodInvocation> asked, std::vector<std::string> asked_paths,
             const std::string& sync_dir)
        : invocation(std::move(asked)), paths(std::move(asked_paths)), inside(sync_dir)
    {
        g_variant_builder_init(&answer, G_VARIANT_TYPE("a(ss)"));
    }
    ~Question() { g_variant_builder_clear(&answer); }
    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;
};

FileStatesService::FileStatesService(const Glib::RefPtr<Gio::DBus::Connection>& connection, SyncModel& model)
    : m_connection(connection),
      m_model(model),
      m_states([this](const std::string& relative) {
          // The live transfers are this object's own reading, at any depth.
          static const LiveOutputReader::TransferMap no_transfers;
          const std::string full = Glib::build_filename(m_states.sync_dir(), relative);
          if (m_model.entry_sync().asked(full))
              return EntryState::Syncing;
          // The client's folder rules (skip_dir) name folders only.
          struct stat status {};
          const bool is_folder = ::stat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
          return m_model.statuses().state_of(relative, no_transfers, true, m_model.supervisor().running(),
                                             is_folder);
      }),
      m_node(Gio::DBus::NodeInfo::create_for_xml(kInterfaceXml))
{
    m_states.set_sync_dir(m_model.settings().sync_dir());
    m_vtable = std::make_unique<Gio::DBus::InterfaceVTable>(
        [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&, const Glib::ustring&,
               const Glib::ustring&, const Glib::ustring& method, const Glib::VariantContainerBase& parameters,
               const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation) {
            on_method_call(method, parameters, invocation);
        },
        [this](Glib::VariantBase& value, const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&,
               const Glib::ustring&, const Glib::ustring&, const Glib::ustring& name) { on_get_property(value, name); });
    m_object_id = m_connection->register_object(object_path, m_node->lookup_interface(interface_name), *m_vtable);
    follow_model();
}

FileStatesService::~FileStatesService()
{
    m_answering.disconnect();
    for (auto& connection : m_connections)
        connection.disconnect();
    // A question still open gets an answer of nothing rather than a timeout.
    for (auto& question : m_questions)
        question->invocation->return_error(Gio::DBus::Error(Gio::DBus::Error::FAILED, "Nimbrel is ending"));
    m_questions.clear();
    if (m_object_id)
        m_connection->unregister_object(m_object_id);
}

void FileStatesService::follow_model()
{
    m_connections.push_back(m_model.supervisor().signal_output().connect([this](const std::string& chunk) {
        sync_dir();
        m_states.take_output(chunk);
    }));
    m_connections.push_back(
        m_model.supervisor().signal_running_changed().connect([this](bool) { m_states.take_run_change(); }));
    m_connections.push_back(m_model.statuses().signal_loaded().connect([this](unsigned) { m_states.take_reports(); }));
    m_connections.push_back(
        m_model.exclusions().signal_changed().connect([this](const std::string&, bool) { m_states.take_reports(); }));
    m_connections.push_back(m_model.entry_sync().signal_entry_asked().connect([this](const std::string& full) {
        m_states.take_sync_asked(status_report::relative_to_sync_dir(full, sync_dir()));
    }));
    m_states.signal_changed().connect(sigc::mem_fun(*this, &FileStatesService::emit_changed));
    m_states.signal_all_changed().connect(sigc::mem_fun(*this, &FileStatesService::emit_reset));
}

// The folder is read from the settings each time, so the first-run
// window's choice counts at once.
std::string FileStatesService::sync_dir()
{
    m_states.set_sync_dir(m_model.settings().sync_dir());
    return m_states.sync_dir();
}

void FileStatesService::on_method_call(const Glib::ustring& method, const Glib::VariantContainerBase& parameters,
                                       const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation)
{
    if (method == "GetStates") {
        Glib::Variant<std::vector<std::string>> paths;
        parameters.get_child(paths, 0);
        m_questions.push_back(std::make_unique<Question>(invocation, paths.get(), sync_dir()));
    } else if (method == "GetFolderStates") {
        Glib::Variant<std::string> folder;
        parameters.get_child(folder, 0);
        m_questions.push_back(folder_question(invocation, folder.get()));
    } else {
        invocation->return_error(Gio::DBus::Error(Gio::DBus::Error::UNKNOWN_METHOD, "No such method"));
        return;
    }
    if (!m_answering.connected())
        m_answering = Glib::signal_idle().connect(sigc::mem_fun(*this, &FileStatesService::answer_slice));
}

// A folder outside the sync folder is not listed at all: its question has
// no paths and is answered with nothing.
std::unique_ptr<FileStatesService::Question> FileStatesService::folder_question(
    const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation, const std::string& folder)
{
    auto question = std::make_unique<Question>(invocation, std::vector<std::string>{}, sync_dir());
    question->leave_out_refused = true;
    if (question->inside.relative(folder))
        question->paths = entries_of(folder);
    return question;
}

// Answers up to `slice` paths of the oldest question; true while any are left.
bool FileStatesService::answer_slice()
{
    if (m_questions.empty())
        return false;
    Question& question = *m_questions.front();
    const std::size_t end = std::min(question.paths.size(), question.next + slice);
    for (; question.next < end; ++question.next) {
        const std::string& path = question.paths[question.next];
        const auto relative = question.inside.relative(path);
        if (!relative && question.leave_out_refused)
            continue;
        const auto state = relative ? m_states.state_of(*relative) : TreeStates::State::Unknown;
        g_variant_builder_add(&question.answer, "(ss)", path.c_str(), tree_state_name(state));
    }
    if (question.next < question.paths.size())
        return true;
    GVariant* states = g_variant_builder_end(&question.answer);
    question.invocation->return_value(
        Glib::VariantContainerBase(g_variant_ref_sink(g_variant_new_tuple(&states, 1)), false));
    m_questions.pop_front();
    return !m_questions.empty();
}

void FileStatesService::on_get_property(Glib::VariantBase& value, const Glib::ustring& name)
{
    if (name == "SyncFolder")
        value = Glib::Variant<Glib::ustring>::create(sync_dir());
}

void FileStatesService::emit_changed(const std::vector<std::string>& relative_paths)
{
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a(ss)"));
    for (const auto& relative : relative_paths)
        g_variant_builder_add(&changed, "(ss)", absolute(relative).c_str(),
                              tree_state_name(m_states.state_of(relative)));
    GVariant* states = g_variant_builder_end(&changed);
    m_connection->emit_signal(object_path, interface_name, "StatesChanged", {},
                              Glib::VariantContainerBase(g_variant_ref_sink(g_variant_new_tuple(&states, 1)), false));
}

void FileStatesService::emit_reset()
{
    m_connection->emit_signal(object_path, interface_name, "StatesReset", {}, Glib::VariantContainerBase());
}

std::string FileStatesService::absolute(const std::string& relative) const
{
    return relative.empty() ? m_states.sync_dir() : Glib::build_filename(m_states.sync_dir(), relative);
}

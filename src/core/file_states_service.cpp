#include "core/file_states_service.h"

#include <glib.h>
#include <glibmm/main.h>
#include <glibmm/miscutils.h>
#include <glibmm/variant.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/accounts.h"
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
    <property name="SyncFolders" type="a(ss)" access="read"/>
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

// One account's states, fed by its own model.
struct FileStatesService::Account {
    SyncModel& model;
    TreeStates states;
    std::vector<sigc::connection> connections;

    explicit Account(SyncModel& followed)
        : model(followed),
          states([this](const std::string& relative) {
              // The live transfers are this object's own reading, at any depth.
              static const LiveOutputReader::TransferMap no_transfers;
              const std::string full = Glib::build_filename(states.sync_dir(), relative);
              if (model.entry_sync().asked(full))
                  return EntryState::Syncing;
              // The client's folder rules (skip_dir) name folders only.
              struct stat status {};
              const bool is_folder = ::stat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
              return model.statuses().state_of(relative, no_transfers, true, model.supervisor().running(),
                                               is_folder);
          })
    {
    }
    ~Account()
    {
        for (auto& connection : connections)
            connection.disconnect();
    }
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // The folder is read from the settings each time, so the first-run
    // window's choice counts at once.
    const std::string& sync_dir()
    {
        states.set_sync_dir(model.settings().sync_dir());
        return states.sync_dir();
    }

    std::string absolute(const std::string& relative) const
    {
        return relative.empty() ? states.sync_dir() : Glib::build_filename(states.sync_dir(), relative);
    }
};

// One GetStates or GetFolderStates call being answered.
struct FileStatesService::Question {
    // An account's folder as it was when asked, and the paths resolved so far.
    struct Folder {
        Account* account;
        InsidePaths inside;
    };
    Glib::RefPtr<Gio::DBus::MethodInvocation> invocation;
    std::vector<std::string> paths;
    std::size_t next = 0;
    std::vector<Folder> folders;
    // A folder's listing leaves out the entries refused rather than
    // answering them "unknown".
    bool leave_out_refused = false;
    GVariantBuilder answer;

    Question(Glib::RefPtr<Gio::DBus::MethodInvocation> asked, std::vector<std::string> asked_paths)
        : invocation(std::move(asked)), paths(std::move(asked_paths))
    {
        g_variant_builder_init(&answer, G_VARIANT_TYPE("a(ss)"));
    }
    ~Question() { g_variant_builder_clear(&answer); }
    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;

    // The account whose folder holds `path`, and the path relative to that
    // folder; no account for a path refused by all of them.
    std::pair<Account*, std::string> place(const std::string& path)
    {
        for (auto& folder : folders)
            if (auto relative = folder.inside.relative(path))
                return {folder.account, *relative};
        return {nullptr, {}};
    }
};

FileStatesService::FileStatesService(const Glib::RefPtr<Gio::DBus::Connection>& connection, Accounts& accounts)
    : m_connection(connection), m_node(Gio::DBus::NodeInfo::create_for_xml(kInterfaceXml))
{
    m_vtable = std::make_unique<Gio::DBus::InterfaceVTable>(
        [this](const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&, const Glib::ustring&,
               const Glib::ustring&, const Glib::ustring& method, const Glib::VariantContainerBase& parameters,
               const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation) {
            on_method_call(method, parameters, invocation);
        },
        [this](Glib::VariantBase& value, const Glib::RefPtr<Gio::DBus::Connection>&, const Glib::ustring&,
               const Glib::ustring&, const Glib::ustring&, const Glib::ustring& name) { on_get_property(value, name); });
    m_object_id = m_connection->register_object(object_path, m_node->lookup_interface(interface_name), *m_vtable);
    for (const auto& model : accounts.models())
        add_account(*model);
    m_connections.push_back(accounts.signal_added().connect(sigc::mem_fun(*this, &FileStatesService::add_account)));
    m_connections.push_back(
        accounts.signal_removing().connect(sigc::mem_fun(*this, &FileStatesService::remove_account)));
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
    m_accounts.clear();
    if (m_object_id)
        m_connection->unregister_object(m_object_id);
}

TreeStates* FileStatesService::states_of(const std::string& name)
{
    for (const auto& account : m_accounts)
        if (account->model.account_name() == name)
            return &account->states;
    return nullptr;
}

// Its folder, once set, resets what file managers were told.
void FileStatesService::add_account(SyncModel& model)
{
    m_accounts.push_back(std::make_unique<Account>(model));
    Account& account = *m_accounts.back();
    follow_model(account);
    account.sync_dir();
}

// Questions under way answer the account's paths "unknown" from now on, and
// file managers drop its emblems as they ask again.
void FileStatesService::remove_account(SyncModel& model)
{
    const auto found = std::find_if(m_accounts.begin(), m_accounts.end(),
                                    [&model](const auto& account) { return &account->model == &model; });
    if (found == m_accounts.end())
        return;
    for (auto& question : m_questions) {
        auto& folders = question->folders;
        folders.erase(std::remove_if(folders.begin(), folders.end(),
                                     [&found](const auto& folder) { return folder.account == found->get(); }),
                      folders.end());
    }
    m_accounts.erase(found);
    emit_reset();
}

void FileStatesService::follow_model(Account& account)
{
    SyncModel& model = account.model;
    TreeStates& states = account.states;
    auto& connections = account.connections;
    // The pieces the window's folders take, with the failed items the
    // supervisor has read by then.
    connections.push_back(
        model.supervisor().signal_activity().connect([&account](const LiveOutputReader::Outcome& outcome) {
            account.sync_dir();
            std::set<std::string> failed;
            for (const auto& item : account.model.supervisor().failed_items().items)
                failed.insert(item.path);
            account.states.take_piece(outcome, failed);
        }));
    connections.push_back(model.supervisor().signal_running_changed().connect([&states](bool) { states.take_run_change(); }));
    connections.push_back(model.statuses().signal_loaded().connect([&states](unsigned) { states.take_reports(); }));
    connections.push_back(
        model.exclusions().signal_changed().connect([&states](const std::string&, bool) { states.take_reports(); }));
    connections.push_back(model.entry_sync().signal_entry_asked().connect([&account](const std::string& full) {
        account.states.take_sync_asked(status_report::relative_to_sync_dir(full, account.sync_dir()));
    }));
    states.signal_changed().connect(
        [this, &account](const std::vector<std::string>& relative) { emit_changed(account, relative); });
    states.signal_all_changed().connect(sigc::mem_fun(*this, &FileStatesService::emit_reset));
}

void FileStatesService::on_method_call(const Glib::ustring& method, const Glib::VariantContainerBase& parameters,
                                       const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation)
{
    if (method == "GetStates") {
        Glib::Variant<std::vector<std::string>> paths;
        parameters.get_child(paths, 0);
        m_questions.push_back(question(invocation, paths.get()));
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

std::unique_ptr<FileStatesService::Question> FileStatesService::question(
    const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation, std::vector<std::string> paths)
{
    auto asked = std::make_unique<Question>(invocation, std::move(paths));
    for (const auto& account : m_accounts) {
        if (account->sync_dir().empty())
            continue;
        asked->folders.push_back({account.get(), InsidePaths(account->sync_dir())});
        // The exclusions are the reports' word; an account whose window
        // never listed its folder has not read them yet. Once read, this
        // asks nothing more, and their load announces the new states.
        account->model.statuses().load();
    }
    return asked;
}

// A folder outside every sync folder is not listed at all: its question has
// no paths and is answered with nothing.
std::unique_ptr<FileStatesService::Question> FileStatesService::folder_question(
    const Glib::RefPtr<Gio::DBus::MethodInvocation>& invocation, const std::string& folder)
{
    auto asked = question(invocation, {});
    asked->leave_out_refused = true;
    if (asked->place(folder).first)
        asked->paths = entries_of(folder);
    return asked;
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
        const auto [account, relative] = question.place(path);
        if (!account && question.leave_out_refused)
            continue;
        const auto state = account ? account->states.state_of(relative) : TreeStates::State::Unknown;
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

// SyncFolder is the first account's alone, as an extension that knows of
// one account reads it; SyncFolders names every account's.
void FileStatesService::on_get_property(Glib::VariantBase& value, const Glib::ustring& name)
{
    if (name == "SyncFolder") {
        value = Glib::Variant<Glib::ustring>::create(m_accounts.empty() ? "" : m_accounts.front()->sync_dir());
    } else if (name == "SyncFolders") {
        GVariantBuilder folders;
        g_variant_builder_init(&folders, G_VARIANT_TYPE("a(ss)"));
        for (const auto& account : m_accounts)
            if (!account->sync_dir().empty())
                g_variant_builder_add(&folders, "(ss)", account->model.account_name().c_str(),
                                      account->sync_dir().c_str());
        value = Glib::VariantBase(g_variant_ref_sink(g_variant_builder_end(&folders)), false);
    }
}

void FileStatesService::emit_changed(Account& account, const std::vector<std::string>& relative_paths)
{
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a(ss)"));
    for (const auto& relative : relative_paths)
        g_variant_builder_add(&changed, "(ss)", account.absolute(relative).c_str(),
                              tree_state_name(account.states.state_of(relative)));
    GVariant* states = g_variant_builder_end(&changed);
    m_connection->emit_signal(object_path, interface_name, "StatesChanged", {},
                              Glib::VariantContainerBase(g_variant_ref_sink(g_variant_new_tuple(&states, 1)), false));
}

void FileStatesService::emit_reset()
{
    m_connection->emit_signal(object_path, interface_name, "StatesReset", {}, Glib::VariantContainerBase());
}

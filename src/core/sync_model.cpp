/*
 * Builds the parts of one account's model, wires them together and runs the operations that need
 * several of them in a fixed order. The supervisor's signals carry the client's output on to the
 * activity log, the listed folders, the quota and the conflict copies. Changed exclusions and
 * client options both end in restart_for_config. Removing the account and shutting down first end
 * what the model itself runs, and go on only once the supervisor is idle.
 */
#include "core/sync_model.h"

#include <ctime>
#include <set>
#include <cstdio>
#include <glib.h>

#include <glib.h>
#include <glib/gi18n.h>
#include <glibmm/miscutils.h>
#include <glibmm/ustring.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/client_files.h"
#include "core/tree_removal.h"

namespace {

// Answers nothing when the folder was removed, and otherwise a notice saying what stayed; `error`
// is false when there was nothing to delete.
std::optional<SyncModel::RemovalNotice> delete_sync_folder(const std::string& sync_dir)
{
    struct stat status {};
    // lstat looks at a link itself, so a dangling link still counts as existing. Only ENOENT means
    // a missing folder; after another failure the removal is tried and reports its own error.
    if (sync_dir.empty() || (::lstat(sync_dir.c_str(), &status) != 0 && errno == ENOENT))
        return SyncModel::RemovalNotice{
            false, _("No local files were deleted."),
            sync_dir.empty() ? std::string(_("No sync folder was set."))
                             // TRANSLATORS: %1 is the path of the sync folder.
                             : Glib::ustring::compose(_("The sync folder %1 does not exist."), sync_dir).raw()};
    auto error = tree_removal::remove_tree(sync_dir, client_files::home_directory());
    if (!error)
        return std::nullopt;
    g_warning("Failed to delete sync directory: %s", error->c_str());
    return SyncModel::RemovalNotice{true, _("The local OneDrive files could not all be deleted."), *error};
}

}  // namespace

SyncModel::SyncModel() : SyncModel(AccountEntry{}, "") {}

SyncModel::SyncModel(const std::string& client_executable) : SyncModel(AccountEntry{}, client_executable) {}

// Members are built in the order the header declares them, so the client, settings and service
// exist before the supervisor that takes them. The sync folder comes from the settings kept under
// the account's name; `account.sync_dir` is not read.
SyncModel::SyncModel(const AccountEntry& account, const std::string& client_executable)
    : m_client(client_executable, account.config_dir),
      m_settings(account.name),
      m_service(account.name),
      m_supervisor(m_client, m_settings, m_service),
      m_statuses(m_client),
      m_sign_in(m_client),
      m_entry_sync(m_client, m_supervisor),
      m_exclusions(account.config_dir),
      m_transfer_notifier([this] { return m_settings.notifications_enabled(); }),
      m_listed_folders([this] { return m_statuses.loads_begun(); }),
      m_account_quota(m_client),
      m_conflict_copies(m_settings.sync_dir(), g_get_host_name()),
      m_intents(*this)
{
    connect_parts();
}

AccountEntry SyncModel::account() const { return {m_settings.account(), m_client.config_dir(), m_settings.sync_dir()}; }

void SyncModel::connect_parts()
{
    m_exclusions.set_series([this] { return client_series(m_client.version()); });
    // Connected before the handler that logs the change below, and sigc++ calls handlers in that
    // order: the restart comes first, then the log entry.
    m_exclusions.signal_changed().connect(
        [this](const std::string&, bool) { on_exclusion_changed(); });
    m_entry_sync.signal_entry_done().connect([this] { m_statuses.refresh(); });
    // The output first: an error's details are the lines up to it.
    m_supervisor.signal_output().connect([this](const std::string& chunk) { m_activity.note_output(chunk); });
    m_supervisor.signal_events().connect([this](std::vector<ActivityEvent> events) { m_activity.add(std::move(events)); });
    m_exclusions.signal_changed().connect([this](const std::string& relative, bool) {
        ActivityEvent event{};
        event.kind = ActivityEvent::Kind::ExclusionChanged;
        event.unix_time = static_cast<std::int64_t>(std::time(nullptr));
        event.path = relative;
        m_activity.add({event});
    });
    m_activity.signal_added.connect(sigc::mem_fun(m_transfer_notifier, &TransferNotifier::take));
    // The listed folders: the piece first, then the failed items its pass
    // closed with (the supervisor has read them by then).
    m_supervisor.signal_activity().connect([this](const LiveOutputReader::Outcome& outcome) {
        m_listed_folders.take_piece(outcome);
        follow_failed_items();
    });
    m_statuses.signal_loaded().connect(sigc::mem_fun(m_listed_folders, &ListedFolders::take_report));
    m_entry_sync.signal_entry_asked().connect(sigc::mem_fun(m_listed_folders, &ListedFolders::take_sync_asked));
    connect_safety_parts();
}

void SyncModel::follow_failed_items()
{
    // The set keeps a path once however many failed items name it. It is handed over even when
    // empty, after each piece of live output.
    std::set<std::string> paths;
    for (const auto& item : m_supervisor.failed_items().items)
        paths.insert(item.path);
    m_listed_folders.take_failed_items(paths);
}

// The quota and the conflict copies are read anew after each pass: a pass
// is when the client uploads (the space changes) and keeps copies.
void SyncModel::connect_safety_parts()
{
    m_supervisor.signal_output().connect(sigc::mem_fun(m_account_quota, &AccountQuota::take_output));
    m_supervisor.signal_activity().connect([this](const LiveOutputReader::Outcome& outcome) {
        if (!outcome.pass_completed)
            return;
        m_account_quota.pass_completed();
        m_conflict_copies.scan();
    });
    // The key is ignored: comparing the folder with the one last scanned is what keeps unrelated
    // settings from starting a scan.
    m_settings.signal_changed().connect([this](Settings::Key) {
        if (m_settings.sync_dir() == m_conflict_copies.root())
            return;
        m_conflict_copies.set_root(m_settings.sync_dir());
        m_conflict_copies.scan();
    });
    m_conflict_copies.scan();
}

void SyncModel::on_exclusion_changed() { restart_for_config(); }

client_options::WriteResult SyncModel::apply_client_options(const std::map<std::string, std::string>& changes)
{
    // Without a configuration path nothing is written and no restart follows; the caller gets only
    // the error text.
    const auto config = client_files::config_file(m_client.config_dir());
    if (!config) {
        client_options::WriteResult result;
        result.error = _("The client's settings could not be written: no home folder is known.");
        return result;
    }
    auto result = client_options::write(*config, m_client.version(), changes);
    // The resync is requested before the restart, because restart_for_config may start the next
    // run at once and that run has to carry it.
    if (result.written) {
        // Not running: the next start passes it.
        if (result.resync)
            m_supervisor.resync_at_next_start();
        restart_for_config();
    }
    return result;
}

// The client reads its configuration only when it starts.
void SyncModel::restart_for_config()
{
    m_supervisor.note_own_configuration_change();
    if (m_supervisor.running()) {
        g_debug("Restarting sync process to apply config changes...");
        const std::string folder = m_settings.sync_dir();
        m_supervisor.stop();
        m_supervisor.start(folder);
    }
    // Refreshed even when no run was active, since a changed configuration can alter the entries'
    // states without one.
    m_statuses.refresh();
}

std::unique_ptr<FolderEntries> SyncModel::list_folder(const std::string& relative_dir)
{
    const std::string sync_dir = m_settings.sync_dir();
    FolderEntries::Sources sources;
    // The sources call back into this model's parts, so the entries must not use them after the
    // model is gone. `sync_dir` is captured by value: a list made earlier keeps its folder when
    // the setting changes.
    sources.reported = [this, sync_dir](const std::string& relative) {
        struct stat status {};
        // stat follows links, so a link to a folder counts as a folder; if it fails, `on_disk` is
        // false and the mode is not looked at.
        const bool on_disk = ::stat(Glib::build_filename(sync_dir, relative).c_str(), &status) == 0;
        return m_statuses.state_of(relative, m_supervisor.active_path_transfers(), on_disk, m_supervisor.running(),
                                   on_disk && S_ISDIR(status.st_mode));
    };
    sources.sync_asked = [this](const std::string& full_path) { return m_entry_sync.asked(full_path); };
    sources.load_under_way = [this] { return m_statuses.loads_begun(); };
    sources.exclusion = [this](const std::string& relative, bool is_folder) {
        return m_statuses.rules().verdict(relative, is_folder);
    };
    auto entries = std::make_unique<FolderEntries>(sync_dir, relative_dir, std::move(sources));
    // Registered before the load begins, so that its report can reach this list too. Returning the
    // unique_ptr moves only the pointer; the registered object stays where it is.
    m_listed_folders.add(*entries);
    // The states need the reports.
    m_statuses.load();
    return entries;
}

void SyncModel::remove_account(bool delete_sync_dir, RemovalDone done)
{
    m_intents.set_ending();
    m_entry_sync.stop_for_good();
    m_sign_in.cancel();
    m_supervisor.stop();
    // Runs only after the model's own client is idle and the others have been stopped, possibly
    // long after remove_account returned. It therefore holds its own copies of the arguments, and
    // the model must still exist by then.
    auto remove = [this, delete_sync_dir, done] {
        std::optional<RemovalNotice> notice;
        // Read again rather than trusting what a question showed: the
        // setting is the one truth about which folder is synced.
        if (delete_sync_dir)
            notice = delete_sync_folder(m_settings.sync_dir());
        if (auto token = client_files::token_file(m_client.config_dir()))
            std::remove(token->c_str());  // already gone is as good as removed
        // Cleared after the deletion, which reads the folder from this setting; cleared earlier,
        // the deletion would find "" and report that no sync folder was set.
        m_settings.set_sync_dir("");
        if (done)
            done(notice);
    };
    // Another client syncing this account would upload the folder's deletion
    // and find its token gone: it is stopped first.
    m_supervisor.when_idle([this, remove] { m_supervisor.other_clients().stop(remove); });
}

// Checks the intent at the moment of the call, and the supervisor is not asked when it is
// disabled; otherwise the supervisor's answer is passed on.
bool SyncModel::allow_big_delete()
{
    if (!m_intents.enabled(Intents::allow_deletion))
        return false;
    return m_supervisor.allow_big_delete();
}

void SyncModel::shut_down(std::function<void()> done)
{
    // The same opening steps as remove_account, but other clients are not stopped and the token,
    // folder and settings stay as they are. `done` waits for the supervisor to be idle because
    // stop only begins the ending.
    m_intents.set_ending();
    m_entry_sync.stop_for_good();
    m_sign_in.cancel();
    m_supervisor.stop();
    m_supervisor.when_idle([done] { done(); });
}

#pragma once

#include <giomm/simpleaction.h>
#include <functional>
#include <giomm/simpleactiongroup.h>
#include <sigc++/signal.h>

#include <optional>
#include <string>
#include <vector>

#include "core/conflict_copies.h"
#include "core/intent_guards.h"

class SyncModel;

// Everything the user can ask of the program, each one Gio action: the
// application exports them (the "app." actions, also on the session bus),
// and every surface (the main window's menus, switches and rows, both trays'
// menus, the notifications' buttons, the keyboard shortcuts) activates them
// rather than acting itself. Whether an intent can be used now is decided
// here alone and set as its action's enabled state, so every surface greys
// the same entries at once.
//
// The intents on the model act here; those that need a window (showing one,
// About, the account removal's questions, quitting) are announced, and the
// application or the main window answers them. The removal itself, once the
// window's two questions are answered, is SyncModel::remove_account and no
// action: nothing on the bus may delete the sync folder without them.
class Intents {
public:
    // Stateful, boolean: whether sync runs. Activating it flips it;
    // changing its state asks for that state.
    static constexpr const char* sync = "sync";
    // Each takes the entry's path (in the sync folder, or relative to it).
    static constexpr const char* sync_entry = "sync-entry";
    static constexpr const char* exclude = "exclude";
    static constexpr const char* include = "include";
    static constexpr const char* show_entry = "show-entry";
    // Nimbrel's own window shows the entry: its folder on the Files page,
    // the keyboard cursor on its row (for the sync folder itself, the top).
    static constexpr const char* show_in_window = "show-in-window";
    // Opens the entry with the desktop's default application.
    static constexpr const char* open_entry = "open-entry";
    static constexpr const char* open_folder = "open-folder";
    // The settings switches, stateful and boolean.
    static constexpr const char* autostart = "autostart";
    static constexpr const char* notifications = "notifications";
    // Stateful, a string: which tray the icon goes to (the stored names of
    // Settings::TrayChoice); a name it does not know changes nothing.
    static constexpr const char* tray = "tray";
    static constexpr const char* take_over_service = "take-over-service";
    static constexpr const char* sign_in = "sign-in";
    // After the client refused to delete many items online: "keep-stopped"
    // switches sync off; "allow-deletion" only asks the window for the
    // second question (naming the number of items). The forced run itself,
    // once that is answered, is SyncModel::allow_big_delete and no action:
    // nothing on the bus may delete online without the user's word.
    static constexpr const char* allow_deletion = "allow-deletion";
    static constexpr const char* keep_stopped = "keep-stopped";
    // The client asked for a resync: the user's yes, and the question.
    static constexpr const char* resync_now = "resync-now";
    static constexpr const char* show_resync_question = "show-resync-question";
    // A conflict copy the client kept ("-safeBackup-"), by the copy's path:
    // the copy takes the original's place (the original to the trash), the
    // copy goes to the trash, or the copy is renamed to stand beside it.
    // Only a copy of the model's list is acted on, whoever asks over the bus.
    static constexpr const char* keep_this_copy = "keep-this-copy";
    static constexpr const char* keep_the_other = "keep-the-other";
    static constexpr const char* keep_both = "keep-both";
    // The list of those copies.
    static constexpr const char* show_conflicts = "show-conflicts";
    // The window that explains the refusal.
    static constexpr const char* show_big_delete = "show-big-delete";
    // Intents a window answers.
    static constexpr const char* show = "show";
    static constexpr const char* show_hide = "show-hide";
    static constexpr const char* show_error = "show-error";
    static constexpr const char* about = "about";
    static constexpr const char* preferences = "preferences";
    static constexpr const char* remove_account = "remove-account";
    // Another account: the window that asks its name (or a configuration
    // folder set up by hand), then its sign-in and its sync folder.
    static constexpr const char* add_account = "add-account";
    static constexpr const char* quit = "quit";

    // The window an intent asks for.
    enum class Surface { Window, WindowToggle, ErrorDetails, About, Preferences, AccountRemoval, Quit, BigDelete,
                         DeletionConfirmation, ResyncQuestion, Conflicts, AccountAddition };

    // Every account's group holds its intents under the bare names (a
    // window of the account finds them as "intent.sync"). The application
    // exports a further account's as BASE.ACCOUNT ("sync.work",
    // "open-folder.work"), so that every account's actions live side by
    // side in its one map and on the bus. Names, not a parameter, tell the
    // account, because "sync" is a switch whose state is the account's own
    // and the path intents already take the path as theirs. The first
    // account keeps the bare names every surface has always activated.
    explicit Intents(SyncModel& model);

    // The suffix a further account's exported names carry ("" or ".work").
    static std::string suffix_of(const std::string& account);
    // Intents of the program rather than of an account (the window, About,
    // Preferences, Quit, the settings switches): only the first account's
    // are exported.
    static bool program_wide(const std::string& name);
    // What the application exports: the first account's actions
    // themselves; for a further account, one action BASE.ACCOUNT for each
    // of its own intents, enabled and in the state as its intent is, and
    // activating it.
    const std::vector<Glib::RefPtr<Gio::SimpleAction>>& exported() const { return m_exported; }
    ~Intents();
    Intents(const Intents&) = delete;
    Intents& operator=(const Intents&) = delete;

    // All of them in one group, for windows that look them up as "app."
    // without an application, and the actions themselves for the
    // application's own map.
    const Glib::RefPtr<Gio::SimpleActionGroup>& group() const { return m_group; }
    const std::vector<Glib::RefPtr<Gio::SimpleAction>>& actions() const { return m_actions; }
    bool enabled(const std::string& name) const;
    // Activates `name` as any surface would (with a path parameter when the
    // intent takes one); a disabled intent does nothing.
    void activate(const std::string& name);
    void activate(const std::string& name, const std::string& path);
    // Whether `path` can be a path intent's parameter: a GVariant string,
    // valid UTF-8 (as every name OneDrive holds is).
    static bool path_fits(const std::string& path);

    // ---- what the intents do on the model
    void set_sync(bool on);
    void sync_entry_now(const std::string& path);
    void set_excluded(const std::string& path, bool excluded);
    void show_entry_in_file_manager(const std::string& path);
    void show_entry_in_window(const std::string& path);
    void open_entry_with_default_application(const std::string& path);
    void open_sync_folder();
    void settle_conflict(const std::string& copy_path, ConflictCopies::Resolution how);
    // Starts the sign-in (again, with `reauth`): SyncModel::sign_in() tells its steps.
    void start_sign_in(bool reauth);
    // The program ends, or removes the account: no intent that could start
    // a client is enabled from now on.
    void set_ending();

    sigc::signal<void(Surface)>& signal_surface_asked() { return m_surface_asked; }
    // The account's window is asked to show the entry at this path, relative
    // to the sync folder ("" for the folder itself).
    sigc::signal<void(const std::string&)>& signal_entry_shown_asked() { return m_entry_shown_asked; }
    // An exclusion or inclusion could not be written: whether it was an
    // exclusion, and why.
    sigc::signal<void(bool, const std::string&)>& signal_exclusion_failed() { return m_exclusion_failed; }
    // A conflict copy could not be settled: the copy's path, and why.
    // Nothing was changed, or (said in the text) the step that failed left
    // the rest as it was.
    sigc::signal<void(const std::string&, const std::string&)>& signal_conflict_refused() { return m_conflict_refused; }

    // Gathers the model's facts afresh and sets every action's enabled state.
    void update();

private:
    Glib::RefPtr<Gio::SimpleAction> add(const char* name);
    Glib::RefPtr<Gio::SimpleAction> add_switch(const char* name, bool state);
    using PathAct = std::function<void(Intents&, const std::string&)>;
    Glib::RefPtr<Gio::SimpleAction> add_path(const char* name, PathAct act);
    void add_surface(const char* name, Surface surface);
    void connect_model();
    void show_states();
    std::string full_path(const std::string& path) const;
    // `path` relative to the sync folder ("" for the folder itself), or none
    // for a path outside it: the intents act on the sync folder's entries
    // only, whoever asks over the bus.
    std::optional<std::string> relative_path(const std::string& path) const;
    IntentFacts facts() const;
    void export_actions();

    SyncModel& m_model;
    std::vector<Glib::RefPtr<Gio::SimpleAction>> m_exported;
    bool m_ending = false;
    Glib::RefPtr<Gio::SimpleActionGroup> m_group;
    std::vector<Glib::RefPtr<Gio::SimpleAction>> m_actions;
    struct Guarded {
        Glib::RefPtr<Gio::SimpleAction> action;
        GuardedIntent guard;
    };
    std::vector<Guarded> m_guarded;
    Glib::RefPtr<Gio::SimpleAction> m_sync;
    Glib::RefPtr<Gio::SimpleAction> m_autostart;
    Glib::RefPtr<Gio::SimpleAction> m_notifications;
    Glib::RefPtr<Gio::SimpleAction> m_tray;
    std::vector<sigc::connection> m_connections;
    sigc::signal<void(Surface)> m_surface_asked;
    sigc::signal<void(const std::string&)> m_entry_shown_asked;
    sigc::signal<void(bool, const std::string&)> m_exclusion_failed;
    sigc::signal<void(const std::string&, const std::string&)> m_conflict_refused;
};

/*
 * Offers what the user can ask for as named GIO actions and carries each request to the model, or
 * emits a signal where a window has to answer. The constructor creates the actions and pairs some
 * with a guard, then connects to the model, brings enabled flags and states up to date, and
 * exports the actions. Afterwards the model's signals lead to update(), which gathers the facts
 * once, applies intent_enabled() to the guarded actions and writes the model's values into the
 * switches. Requests that carry a path are checked against the sync folder or the list of conflict
 * copies before anything acts on them.
 */
#include "core/intents.h"

#include <glib.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <glibmm/variant.h>


#include "core/client_files.h"
#include "core/exclusions.h"
#include "core/file_manager.h"
#include "core/status_report.h"
#include "core/sync_model.h"

namespace {

Glib::VariantBase boolean(bool value) { return Glib::Variant<bool>::create(value); }

// The value must hold a boolean: cast_dynamic throws std::bad_cast for another type.
bool bool_of(const Glib::VariantBase& value)
{
    return Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get();
}

std::string string_of(const Glib::VariantBase& value)
{
    return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw();
}

}  // namespace

// The account "work" gives ".work"; the unnamed account gives nothing, so its actions keep their
// plain names.
std::string Intents::suffix_of(const std::string& account) { return account.empty() ? "" : "." + account; }

// Tells the actions that belong to the program as a whole from those of one account.
// export_actions() leaves the former out for a named account, so they never appear with a suffix.
bool Intents::program_wide(const std::string& name)
{
    for (const char* wide : {show, show_hide, about, preferences, quit, autostart, notifications, add_account})
        if (name == wide)
            return true;
    return false;
}

Intents::Intents(SyncModel& model) : m_model(model), m_group(Gio::SimpleActionGroup::create())
{
    // An action registered here gets its enabled flag from update(). One that is not registered
    // stays enabled, as a new GSimpleAction is.
    const auto guard = [this](const Glib::RefPtr<Gio::SimpleAction>& action, GuardedIntent intent) {
        m_guarded.push_back({action, intent});
    };

    m_sync = add_switch(sync, m_model.supervisor().running());
    // Activated (a menu entry, a tray's Pause/Resume): the other state.
    m_sync->signal_activate().connect([this](const Glib::VariantBase&) { set_sync(!m_model.supervisor().running()); });
    // With a handler connected, GIO no longer stores the requested state by itself. The switch
    // moves only when show_states() sets it, so a refused request leaves it in place.
    m_sync->signal_change_state().connect([this](const Glib::VariantBase& value) { set_sync(bool_of(value)); });
    guard(m_sync, GuardedIntent::Sync);

    Settings& settings = m_model.settings();
    // Neither handler below touches the action's state. It follows the settings when their change
    // signal brings update(), and with it show_states().
    m_autostart = add_switch(autostart, settings.autostart());
    m_autostart->signal_activate().connect(
        [this](const Glib::VariantBase&) { m_model.settings().set_autostart(!m_model.settings().autostart()); });
    m_autostart->signal_change_state().connect(
        [this](const Glib::VariantBase& value) { m_model.settings().set_autostart(bool_of(value)); });
    m_notifications = add_switch(notifications, settings.notifications_enabled());
    m_notifications->signal_activate().connect([this](const Glib::VariantBase&) {
        m_model.settings().set_notifications_enabled(!m_model.settings().notifications_enabled());
    });
    m_notifications->signal_change_state().connect(
        [this](const Glib::VariantBase& value) { m_model.settings().set_notifications_enabled(bool_of(value)); });
    // Parameter and state are both strings and there is no activate handler, so GIO turns an
    // activation with a name into a request for that state. One action thus serves a set of radio
    // items.
    m_tray = Gio::SimpleAction::create(tray, Glib::VARIANT_TYPE_STRING,
                                       Glib::Variant<Glib::ustring>::create(Settings::tray_name(settings.tray())));
    m_group->add_action(m_tray);
    m_actions.push_back(m_tray);
    m_tray->signal_change_state().connect([this](const Glib::VariantBase& value) {
        // A name that stands for no tray choice is dropped, and the state stays as it was.
        if (const auto choice = Settings::tray_named(string_of(value)))
            m_model.settings().set_tray(*choice);
    });

    guard(add_path(sync_entry, &Intents::sync_entry_now), GuardedIntent::SyncEntry);
    guard(add_path(exclude, [](Intents& intents, const std::string& path) { intents.set_excluded(path, true); }),
          GuardedIntent::EditExclusion);
    guard(add_path(include, [](Intents& intents, const std::string& path) { intents.set_excluded(path, false); }),
          GuardedIntent::EditExclusion);
    guard(add_path(show_entry, &Intents::show_entry_in_file_manager), GuardedIntent::OpenEntry);
    guard(add_path(show_in_window, &Intents::show_entry_in_window), GuardedIntent::OpenEntry);
    guard(add_path(open_entry, &Intents::open_entry_with_default_application), GuardedIntent::OpenEntry);

    auto action = add(open_folder);
    action->signal_activate().connect([this](const Glib::VariantBase&) { open_sync_folder(); });
    guard(action, GuardedIntent::OpenEntry);
    action = add(take_over_service);
    action->signal_activate().connect([this](const Glib::VariantBase&) {
        SyncSupervisor& supervisor = m_model.supervisor();
        const std::string folder = m_model.settings().sync_dir();
        // The guard lets this action through in two phases, ServiceManaged and OtherClient. The
        // phase is read at activation, not when the action is made, since it can change between
        // them.
        if (supervisor.state().phase == SyncState::Phase::OtherClient)
            supervisor.take_over_from_other_client(folder);
        else
            supervisor.take_over_from_service(folder);
    });
    guard(action, GuardedIntent::TakeOverService);
    action = add(sign_in);
    action->signal_activate().connect([this](const Glib::VariantBase&) { start_sign_in(false); });
    guard(action, GuardedIntent::SignIn);

    add_surface(show, Surface::Window);
    add_surface(show_hide, Surface::WindowToggle);
    add_surface(show_error, Surface::ErrorDetails);
    add_surface(about, Surface::About);
    add_surface(preferences, Surface::Preferences);
    add_surface(remove_account, Surface::AccountRemoval);
    // m_actions.back() is the action add_surface() has just appended, so this line must stay
    // directly below it. Another add in between would put the guard on the wrong action. The same
    // holds for the pairs further down.
    guard(m_actions.back(), GuardedIntent::RemoveAccount);
    add_surface(quit, Surface::Quit);
    add_surface(add_account, Surface::AccountAddition);
    add_surface(show_big_delete, Surface::BigDelete);
    guard(m_actions.back(), GuardedIntent::KeepStopped);
    add_surface(allow_deletion, Surface::DeletionConfirmation);
    guard(m_actions.back(), GuardedIntent::AllowDeletion);
    action = add(keep_stopped);
    action->signal_activate().connect([this](const Glib::VariantBase&) { m_model.supervisor().keep_stopped(); });
    guard(action, GuardedIntent::KeepStopped);
    action = add(resync_now);
    action->signal_activate().connect([this](const Glib::VariantBase&) { m_model.supervisor().resync_now(); });
    guard(action, GuardedIntent::ResyncNow);
    add_surface(show_resync_question, Surface::ResyncQuestion);
    guard(m_actions.back(), GuardedIntent::ResyncNow);

    using Resolution = ConflictCopies::Resolution;
    const std::pair<const char*, Resolution> settlings[] = {
        {keep_this_copy, Resolution::KeepThisCopy},
        {keep_the_other, Resolution::KeepTheOther},
        {keep_both, Resolution::KeepBoth},
    };
    // The handler holds its own copy of `how`, because it runs long after this loop and the array
    // are gone. The init capture is there since C++17 does not let a lambda capture a structured
    // binding by name.
    for (const auto& [name, how] : settlings)
        guard(add_path(name, [how = how](Intents& intents, const std::string& path) { intents.settle_conflict(path, how); }),
              GuardedIntent::OpenEntry);
    add_surface(show_conflicts, Surface::Conflicts);

    // export_actions() walks m_actions once, so an action added after it would not be exported.
    connect_model();
    update();
    export_actions();
}

void Intents::export_actions()
{
    const std::string suffix = suffix_of(m_model.account_name());
    if (suffix.empty()) {
        m_exported = m_actions;
        return;
    }
    for (const auto& action : m_actions) {
        if (program_wide(action->get_name()))
            continue;
        GSimpleAction* own = action->gobj();
        const GVariantType* parameter = g_action_get_parameter_type(G_ACTION(own));
        // Null for an action without a state. Otherwise it is a reference of ours, released below
        // once the proxy has taken its own.
        GVariant* state = g_action_get_state(G_ACTION(own));
        const std::string name = action->get_name() + suffix;
        GSimpleAction* proxy = state ? g_simple_action_new_stateful(name.c_str(), parameter, state)
                                     : g_simple_action_new(name.c_str(), parameter);
        if (state)
            g_variant_unref(state);
        // The wrapper takes over the reference that came with the new proxy, so there is no unref
        // for it here.
        auto exported = Glib::wrap(proxy);
        // Enabled and state follow the account's intent; what comes in goes to it.
        g_object_bind_property(own, "enabled", proxy, "enabled", G_BINDING_SYNC_CREATE);
        // A stateless action has no state to follow, and binding the property would have nothing
        // to copy.
        if (g_action_get_state_type(G_ACTION(own)))
            g_object_bind_property(own, "state", proxy, "state", G_BINDING_SYNC_CREATE);
        // The handler keeps a reference to the account's action, which therefore lives as long as
        // the proxy can be activated.
        exported->signal_activate().connect([action](const Glib::VariantBase& value) { action->activate(value); });
        // A state asked of the proxy is passed on, not stored. The binding brings back whatever
        // the account's action then shows, so a refused request leaves the proxy unchanged too.
        if (g_action_get_state_type(G_ACTION(own)))
            exported->signal_change_state().connect(
                [action](const Glib::VariantBase& value) { action->change_state(value); });
        m_exported.push_back(exported);
    }
}

// The handlers hold a bare `this`, which sigc++ cannot track inside a lambda. Left connected, a
// later signal from the model would call update() on a destroyed object.
Intents::~Intents()
{
    for (auto& connection : m_connections)
        connection.disconnect();
}

Glib::RefPtr<Gio::SimpleAction> Intents::add(const char* name)
{
    auto action = Gio::SimpleAction::create(name);
    m_group->add_action(action);
    m_actions.push_back(action);
    return action;
}

// Makes a boolean action without a parameter. `state` is only the starting value; show_states()
// keeps it current afterwards.
Glib::RefPtr<Gio::SimpleAction> Intents::add_switch(const char* name, bool state)
{
    auto action = Gio::SimpleAction::create_bool(name, state);
    m_group->add_action(action);
    m_actions.push_back(action);
    return action;
}

// Makes an action that takes a path as its string parameter. `act` gets the path as it was sent,
// relative or absolute, and has to check it itself. An activation without a parameter does
// nothing.
Glib::RefPtr<Gio::SimpleAction> Intents::add_path(const char* name, PathAct act)
{
    auto action = Gio::SimpleAction::create(name, Glib::VARIANT_TYPE_STRING);
    action->signal_activate().connect([this, act](const Glib::VariantBase& parameter) {
        if (parameter)
            act(*this, string_of(parameter));
    });
    m_group->add_action(action);
    m_actions.push_back(action);
    return action;
}

// Only emits the request: which window answers is up to whoever listens to m_surface_asked.
void Intents::add_surface(const char* name, Surface surface)
{
    add(name)->signal_activate().connect([this, surface](const Glib::VariantBase&) { m_surface_asked.emit(surface); });
}

// Each signal here announces a change in something that facts() or show_states() reads. A new fact
// needs its signal added here, or the actions keep their old enabled flags until another one
// fires.
void Intents::connect_model()
{
    auto refresh = [this] { update(); };
    SyncSupervisor& supervisor = m_model.supervisor();
    m_connections.push_back(supervisor.signal_state_changed().connect([refresh](const SyncState&) { refresh(); }));
    m_connections.push_back(supervisor.signal_running_changed().connect([refresh](bool) { refresh(); }));
    m_connections.push_back(m_model.settings().signal_changed().connect([refresh](Settings::Key) { refresh(); }));
    m_connections.push_back(m_model.entry_sync().signal_busy_changed().connect([refresh](bool) { refresh(); }));
    m_connections.push_back(m_model.sign_in().signal_step().connect([refresh](const SignInStep&) { refresh(); }));
}

// Read from the model on each call; m_ending is the one fact kept in this object. The token file
// is looked at on disk each time, so a token that appears or goes is noticed at the next update().
IntentFacts Intents::facts() const
{
    IntentFacts facts;
    facts.has_token = client_files::token_file_readable(m_model.client().config_dir());
    facts.has_folder = !m_model.settings().sync_dir().empty();
    facts.phase = m_model.supervisor().state().phase;
    facts.big_delete_stop = is_big_delete_stop(m_model.supervisor().state());
    facts.resync_question = is_resync_question(m_model.supervisor().state());
    facts.entries_syncing = m_model.entry_sync().busy();
    facts.signing_in = m_model.sign_in().under_way();
    facts.ending = m_ending;
    return facts;
}

void Intents::update()
{
    // Gathered once, so that the guarded actions are judged by the same picture of the model.
    const IntentFacts now = facts();
    for (const Guarded& guarded : m_guarded) {
        const bool enabled = intent_enabled(guarded.guard, now);
        if (guarded.action->get_enabled() != enabled)
            guarded.action->set_enabled(enabled);
    }
    show_states();
}

// The switches' states are the model's: an asked-for state the model did
// not take (sync without a folder) is not shown.
void Intents::show_states()
{
    const std::pair<const Glib::RefPtr<Gio::SimpleAction>&, bool> states[] = {
        {m_sync, m_model.supervisor().running()},
        {m_autostart, m_model.settings().autostart()},
        {m_notifications, m_model.settings().notifications_enabled()},
    };
    for (const auto& [action, on] : states) {
        const Glib::VariantBase state = action->get_state_variant();
        // set_state() stores the value without going through the change-state handler, so writing
        // the model's value back does not turn into a new request to the model.
        if (!state || bool_of(state) != on)
            action->set_state(boolean(on));
    }
    const std::string tray_now = Settings::tray_name(m_model.settings().tray());
    if (string_of(m_tray->get_state_variant()) != tray_now)
        m_tray->set_state(Glib::Variant<Glib::ustring>::create(tray_now));
}

// Takes the plain name, without an account suffix; an unknown name counts as not enabled.
bool Intents::enabled(const std::string& name) const
{
    auto action = m_group->lookup_action(name);
    return action && action->get_enabled();
}

// An unknown name or a disabled action is ignored by GIO, so callers need not ask enabled() first.
void Intents::activate(const std::string& name) { m_group->activate_action(name); }

void Intents::activate(const std::string& name, const std::string& path)
{
    // A GVariant string has to be UTF-8, while a file name on disk may hold other bytes. Such a
    // path cannot be sent as a parameter.
    if (!path_fits(path)) {
        g_warning("The path is not valid UTF-8: %s", path.c_str());
        return;
    }
    m_group->activate_action(name, Glib::Variant<Glib::ustring>::create(path));
}

bool Intents::path_fits(const std::string& path) { return g_utf8_validate(path.data(), path.size(), nullptr); }

// An absolute path comes back as it is, wherever it points; staying inside the sync folder is for
// relative_path() to check.
std::string Intents::full_path(const std::string& path) const
{
    if (Glib::path_is_absolute(path))
        return path;
    return Glib::build_filename(m_model.settings().sync_dir(), path);
}

// Gives the path below the sync folder, or nothing when it lies outside or no folder is set. An
// empty string is a valid answer and stands for the sync folder itself, so callers that need an
// entry must test for it as well.
std::optional<std::string> Intents::relative_path(const std::string& path) const
{
    const std::string sync_dir = m_model.settings().sync_dir();
    if (sync_dir.empty() || path.empty())
        return std::nullopt;
    const std::string full = full_path(path);
    std::string relative = status_report::relative_to_sync_dir(full, sync_dir);
    // Getting the full path back unchanged means that it does not lie under the sync folder.
    if (!relative.empty() && relative == full)
        return std::nullopt;
    // Refuses a ".." step anywhere, even one that would end inside again: "docs/../a" is refused,
    // while "docs/..a" passes because the whole component must match.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return std::nullopt;
        start = end + 1;
    }
    return relative;
}

void Intents::set_sync(bool on)
{
    // The activate and change-state handlers both come through here, so a switch that is disabled
    // now changes nothing by either way.
    if (!m_sync->get_enabled())
        return;
    SyncSupervisor& supervisor = m_model.supervisor();
    if (on != supervisor.running())
        supervisor.set_enabled(on);
    // A request the model did not follow leaves the switch where it was.
    show_states();
}

// The sync folder itself is refused along with paths outside it, since a one-off sync is for a
// single entry.
void Intents::sync_entry_now(const std::string& path)
{
    const auto relative = relative_path(path);
    if (!relative || relative->empty()) {
        g_warning("Cannot sync this path on its own: %s", path.c_str());
        return;
    }
    m_model.entry_sync().request(full_path(path), m_model.settings().sync_dir());
}

void Intents::set_excluded(const std::string& path, bool excluded)
{
    const auto relative = relative_path(path);
    if (!relative) {
        g_warning("Cannot toggle sync for a path outside the sync folder: %s", path.c_str());
        return;
    }
    if (relative->empty()) {
        g_warning("Cannot toggle sync for root directory");
        return;
    }
    // Whoever asks (a menu, a file manager, the bus), the toggle's own
    // answer decides: an entry already as asked is left alone, and an edit
    // that would change nothing is refused with its reason rather than
    // written to no effect. What is not on disk is taken for a folder.
    const bool is_folder = !Glib::file_test(full_path(path), Glib::FILE_TEST_IS_REGULAR);
    const Exclusions::Toggle toggle = m_model.exclusions().toggle_of(*relative, is_folder);
    // Already as asked counts as success: no warning and no signal.
    if (toggle.verdict.excluded() == excluded)
        return;
    // An empty string means the edit was made. A toggle without an action gives its reason, and
    // set_excluded() is then not called at all.
    const std::string error = toggle.action == Exclusions::Toggle::Action::None
                                  ? toggle.reason
                                  : m_model.exclusions().set_excluded(*relative, excluded);
    if (!error.empty()) {
        g_warning("Error toggling sync: %s", error.c_str());
        // Nothing changed: no restart, no notification.
        m_exclusion_failed.emit(excluded, error);
    }
}

// An empty path is ignored without a warning. The sync folder given by its full path passes, as
// relative_path() then answers with an empty string.
void Intents::show_entry_in_file_manager(const std::string& path)
{
    if (path.empty())
        return;
    if (!relative_path(path)) {
        g_warning("Cannot show a path outside the sync folder: %s", path.c_str());
        return;
    }
    file_manager::show(full_path(path));
}

void Intents::show_entry_in_window(const std::string& path)
{
    const auto relative = relative_path(path);
    if (!relative) {
        g_warning("Cannot show a path outside the sync folder: %s", path.c_str());
        return;
    }
    // Listeners get the path relative to the sync folder, empty for the folder itself, whichever
    // form was asked for.
    m_entry_shown_asked.emit(*relative);
}

void Intents::open_entry_with_default_application(const std::string& path)
{
    const auto relative = relative_path(path);
    if (!relative) {
        g_warning("Cannot open a path outside the sync folder: %s", path.c_str());
        return;
    }
    file_manager::open(full_path(path));
}

// Acts only on a copy the model lists now, matched by its full path as text. An unlisted path is
// logged without a signal; a listed copy that cannot be settled is also announced with the reason.
void Intents::settle_conflict(const std::string& copy_path, ConflictCopies::Resolution how)
{
    ConflictCopies& copies = m_model.conflict_copies();
    const std::string full = full_path(copy_path);
    for (const ConflictCopies::Copy& copy : copies.copies()) {
        if (copy.path != full)
            continue;
        const ConflictCopies::Outcome outcome = copies.resolve(copy, how);
        if (!outcome.ok) {
            g_warning("Could not settle the conflict copy %s: %s", full.c_str(), outcome.error.c_str());
            m_conflict_refused.emit(full, outcome.error);
        }
        // Ends the loop at the first match. resolve() may have changed the list, so neither the
        // list nor `copy` is used after it.
        return;
    }
    g_warning("Not a conflict copy Nimbrel lists: %s", full.c_str());
}

// Has no check for an empty sync folder; the action that leads here is disabled until one is set.
void Intents::open_sync_folder() { file_manager::show(m_model.settings().sync_dir()); }

void Intents::start_sign_in(bool reauth)
{
    // Direct callers do not pass through the action's enabled flag, so the ending is checked here
    // as well.
    if (m_ending)
        return;
    m_model.sign_in().ask(reauth);
    // Disables the sign-in action as soon as the attempt counts as under way, without waiting for
    // its first step signal.
    update();
}

// Nothing here clears the flag again. From now on intent_enabled() answers false for each guarded
// action, while unguarded ones such as quit and show stay available.
void Intents::set_ending()
{
    m_ending = true;
    update();
}

/*
 * Turns changes of the sync state, failed items and quota levels into desktop notifications, and
 * withdraws them once they no longer apply. set_state() compares each state with what was already
 * told, kept in m_told_error and m_told_sign_in, and calls notify_error() or notify_sign_in() for
 * news. Failed items and quota come through calls of their own. Ids carry the account's suffix, so
 * a withdrawal reaches a notification only while the suffix is the one it was sent with.
 */
#include "core/error_notifier.h"

#include <glib/gi18n.h>
#include <giomm/notification.h>
#include <giomm/themedicon.h>

#include "core/drive_quota.h"
#include "core/translation.h"

namespace {

// N_() only marks these texts for translation; the lookup happens where they are used, through
// _().
constexpr const char* kSignInTitle = N_("Sign-in needed");
constexpr const char* kSignInBody = N_("OneDrive asks you to sign in again. Sync waits until you do.");
constexpr char kErrorIcon[] = "nimbrel-error";
constexpr const char* kFailedItemsTitle = N_("Some items were not synced");
constexpr char kShowAction[] = "app.show";
constexpr char kSignInIcon[] = "nimbrel-signed-out";

using Phase = SyncState::Phase;

// States that show the client has run with a sign-in. The paused state at
// start proves nothing (it is the state before anything is known), so a
// first start without an account never hears "sign in again".
bool proves_sign_in(Phase phase)
{
    return phase == Phase::Starting || phase == Phase::Syncing || phase == Phase::UpToDate ||
           phase == Phase::Error || phase == Phase::Offline;
}

// Tells one error from another: exit code 1 with reason "x" gives "1:x". The colon keeps the key
// from ever being empty, so an empty m_told_error can mean that no error stands.
std::string error_key(const SyncState& state)
{
    return std::to_string(state.exit_code) + ":" + sync_error_reason(state);
}

}  // namespace

ErrorNotifier::ErrorNotifier(Gio::Application& app, std::function<bool()> notifications_enabled, IconLookup icons)
    : m_app(app), m_notifications_enabled(std::move(notifications_enabled)), m_icons(std::move(icons))
{
    // With this fallback m_icons can be called without a check. A lookup that was passed in may
    // still return null, and the notification then goes out without a picture.
    if (!m_icons)
        m_icons = [](const std::string& name) -> Glib::RefPtr<Gio::Icon> { return Gio::ThemedIcon::create(name); };
}

ErrorNotifier::~ErrorNotifier() = default;

void ErrorNotifier::set_account(const std::string& account, std::function<std::string()> label)
{
    // The dot is part of the suffix: account "work" makes "sync-error" into "sync-error.work", and
    // the first account keeps the plain ids.
    m_suffix = account.empty() ? "" : "." + account;
    m_label = std::move(label);
}

Glib::ustring ErrorNotifier::title(const char* base) const
{
    // Calling an empty std::function throws, so a notifier without set_account() counts as having
    // no label. With label "Work" the title reads "Work: Sync stopped".
    const std::string label = m_label ? m_label() : std::string();
    if (label.empty())
        return _(base);
    // TRANSLATORS: a notification's title for one of several accounts: %1 is
    // the account's name, %2 what happened ("Sync stopped").
    return Glib::ustring::compose(_("%1: %2"), label, _(base));
}

void ErrorNotifier::set_state(const SyncState& state)
{
    switch (state.phase) {
    case Phase::Error:
        // A different exit code or reason counts as a new error and replaces the notification, as
        // both go out under the same id.
        if (error_key(state) != m_told_error)
            notify_error(state);
        break;
    case Phase::UpToDate:
    case Phase::Paused:
        // A completed pass ends the error; so does the user switching sync
        // off. The notification that told of it has nothing left to say.
        if (!m_told_error.empty())
            m_app.withdraw_notification(id(error_id));
        m_told_error.clear();
        break;
    case Phase::SignedOut:
        if (m_was_signed_in && !m_told_sign_in)
            notify_sign_in();
        break;
    // Starting, Syncing and Offline keep m_told_error, so a client that restarts and fails the
    // same way is not told of twice.
    default:
        break;
    }
    // Leaving the signed-out phase for any other takes the request back and allows a new one at
    // the next sign-out. m_was_signed_in stays set.
    if (state.phase != Phase::SignedOut && m_told_sign_in) {
        m_told_sign_in = false;
        m_app.withdraw_notification(id(sign_in_id));
    }
    if (proves_sign_in(state.phase))
        m_was_signed_in = true;
}

void ErrorNotifier::notify_error(const SyncState& state)
{
    // Recorded before the switch is asked: an error that came while notifications were off is not
    // told later when they are turned on and the same error still stands.
    m_told_error = error_key(state);
    if (m_notifications_enabled && !m_notifications_enabled())
        return;
    auto notification = Gio::Notification::create(title(error_title));
    notification->set_body(sync_error_reason(state));
    if (auto icon = m_icons(kErrorIcon))
        notification->set_icon(icon);
    notification->set_priority(Gio::NOTIFICATION_PRIORITY_HIGH);
    notification->add_button(C_("notification button", "Show"), detailed_action + m_suffix);
    notification->set_default_action(detailed_action + m_suffix);
    m_app.send_notification(id(error_id), notification);
}

void ErrorNotifier::notify_failed_items(long count)
{
    // Nothing is remembered here, so each call with a positive count sends; a later one replaces
    // the earlier under the same id.
    if (count <= 0 || (m_notifications_enabled && !m_notifications_enabled()))
        return;
    auto notification = Gio::Notification::create(title(kFailedItemsTitle));
    notification->set_body(translation::count_text("%d item could not be synced. The Activity view lists it and why.",
                                                   "%d items could not be synced. The Activity view lists them and why.",
                                                   count));
    if (auto icon = m_icons(kErrorIcon))
        notification->set_icon(icon);
    notification->add_button(C_("notification button", "Show"), kShowAction);
    notification->set_default_action(kShowAction);
    m_app.send_notification(id(failed_items_id), notification);
}

void ErrorNotifier::notify_quota(drive_quota::Level level)
{
    if (level == drive_quota::Level::None || (m_notifications_enabled && !m_notifications_enabled()))
        return;
    const std::string label = m_label ? m_label() : std::string();
    const std::string warning = drive_quota::warning_title(level);
    // The warning is put in as it is, whereas title() would look its argument up as a message id.
    auto notification = Gio::Notification::create(
        label.empty() ? Glib::ustring(warning) : Glib::ustring::compose(_("%1: %2"), label, warning));
    notification->set_body(drive_quota::warning_body(level));
    if (auto icon = m_icons(kErrorIcon))
        notification->set_icon(icon);
    // Lower levels keep the default priority.
    if (level == drive_quota::Level::Exceeded)
        notification->set_priority(Gio::NOTIFICATION_PRIORITY_HIGH);
    // The window, the account's own with several (its show-error shows it,
    // and the error only if one stands): it shows the account's space.
    const std::string show = m_suffix.empty() ? std::string(kShowAction) : detailed_action + m_suffix;
    notification->add_button(C_("notification button", "Show"), show);
    notification->set_default_action(show);
    m_app.send_notification(id(quota_id), notification);
    // Set only once a notification went out, so quota_recovered() has nothing to withdraw when the
    // switch held it back.
    m_told_quota = true;
}

void ErrorNotifier::quota_recovered()
{
    if (!m_told_quota)
        return;
    m_told_quota = false;
    m_app.withdraw_notification(id(quota_id));
}

void ErrorNotifier::notify_sign_in()
{
    // Stays set until set_state() sees another phase, so repeated signed-out states send one
    // notification. Unlike the other notify methods, this one does not ask
    // m_notifications_enabled.
    m_told_sign_in = true;
    auto notification = Gio::Notification::create(title(kSignInTitle));
    notification->set_body(_(kSignInBody));
    if (auto icon = m_icons(kSignInIcon))
        notification->set_icon(icon);
    notification->set_priority(Gio::NOTIFICATION_PRIORITY_HIGH);
    notification->add_button(C_("notification button", "Show"), detailed_action + m_suffix);
    notification->set_default_action(detailed_action + m_suffix);
    m_app.send_notification(id(sign_in_id), notification);
}

#pragma once

#include <glib/gi18n.h>
#include <giomm/application.h>
#include <giomm/icon.h>

#include <functional>
#include <string>

#include "core/quota_level.h"
#include "core/sync_state.h"

// Tells the user through a desktop notification when sync stops with an
// error or needs a new sign-in, whether or not a tray icon shows it. Each
// such event sends one notification with a "Show" button; the same error
// standing (the client failing again the same way before any pass
// completed) sends no more. The notifications switch holds, except for a
// sign-in that is needed again: nothing else would tell the user.
class ErrorNotifier {
public:
    // The application's intent the notifications' button and body invoke:
    // the main window, with the error's details while it stands.
    static constexpr const char* detailed_action = "app.show-error";
    static constexpr const char* error_id = "sync-error";
    static constexpr const char* sign_in_id = "sign-in-needed";
    static constexpr const char* failed_items_id = "failed-items";
    static constexpr const char* quota_id = "quota-warning";
    // The title of the error's notification (a message id: pass it to _()).
    static constexpr const char* error_title = N_("Sync stopped");
    // The picture a notification shows, by icon name ("nimbrel-error").
    using IconLookup = std::function<Glib::RefPtr<Gio::Icon>(const std::string& icon_name)>;

    // `app` must be registered before the first notification goes out.
    // `notifications_enabled` is asked at each. Without `icons` a
    // notification names its picture in the icon theme.
    ErrorNotifier(Gio::Application& app, std::function<bool()> notifications_enabled, IconLookup icons = {});
    ~ErrorNotifier();
    ErrorNotifier(const ErrorNotifier&) = delete;
    ErrorNotifier& operator=(const ErrorNotifier&) = delete;

    // The notifications of the account `account` ("" for the first): their
    // ids and buttons are the account's own ("sync-error.work",
    // "app.show-error.work"), and each title names the account by `label`
    // (asked at each, "" while there is only one account, to say nothing).
    void set_account(const std::string& account, std::function<std::string()> label);

    void set_state(const SyncState& state);
    // A pass ended with failed items other than the pass before it: one
    // notification (the supervisor tells only then), `count` items.
    void notify_failed_items(long count);
    // The account's space ran shorter (AccountQuota tells once per rise):
    // one notification, which replaces the one of a lower level.
    void notify_quota(drive_quota::Level level);
    // The space is no longer short: the notification that told of it, if
    // it is still there, has nothing left to say.
    void quota_recovered();

private:
    void notify_error(const SyncState& state);
    void notify_sign_in();
    std::string id(const char* base) const { return base + m_suffix; }
    Glib::ustring title(const char* base) const;

    // The application owns this notifier: held by reference, never by count.
    Gio::Application& m_app;
    std::function<bool()> m_notifications_enabled;
    IconLookup m_icons;
    std::string m_suffix;
    std::function<std::string()> m_label;
    // The error last told of, while it stands ("" when none does).
    std::string m_told_error;
    bool m_was_signed_in = false;
    bool m_told_sign_in = false;
    bool m_told_quota = false;
};

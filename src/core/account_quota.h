#pragma once

#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/client_line.h"
#include "core/drive_quota.h"

class Client;
struct CommandResult;

// The account's drive and space, as the client tells them, and how short
// the space runs. After a completed pass it asks the client (2.5's
// `--display-quota`, a query that runs beside the monitor without disturbing
// it), at most once every refresh_interval_seconds; the monitor's own lines
// (the account at a verbose start, the warnings both series print when the
// space runs short) count as they come, which is all 2.4 ever tells. It
// knows no window: the window shows what it holds, the tray and the
// notifications follow its level.
class AccountQuota {
public:
    static constexpr std::int64_t refresh_interval_seconds = 10 * 60;
    // Seconds on a steady clock; tests hand in their own.
    using Clock = std::function<std::int64_t()>;

    explicit AccountQuota(Client& client, Clock clock = {});
    ~AccountQuota();
    AccountQuota(const AccountQuota&) = delete;
    AccountQuota& operator=(const AccountQuota&) = delete;

    // A pass completed: the quota is asked unless it was asked less than the
    // interval ago, a query is under way, or the client has no such query.
    void pass_completed();
    // A piece of the monitor's output, cut anywhere.
    void take_output(const std::string& chunk);

    const drive_quota::Quota& quota() const { return m_quota; }
    const drive_quota::Account& account() const { return m_account; }
    drive_quota::Level level() const { return m_level; }
    bool query_running() const { return m_query_running; }
    // How many queries were started (tests count them).
    int queries_started() const { return m_queries; }

    // The line every surface shows, or "" when nothing is known:
    // "Business · 12.3 GB of 1 TB used · 987.7 GB left".
    std::string summary() const;

    // What is known changed (figures, account, level).
    sigc::signal<void()> signal_changed;
    // The level rose: one notice per rise, none while it stays, and a fall
    // lets the next rise be told again.
    sigc::signal<void(drive_quota::Level)> signal_level_raised;

private:
    void ask();
    void take_answer(const CommandResult& result);
    void set_level(drive_quota::Level level);

    Client& m_client;
    Clock m_clock;
    drive_quota::Quota m_quota;
    drive_quota::Account m_account;
    drive_quota::Level m_level = drive_quota::Level::None;
    bool m_query_running = false;
    // The client said it has no --display-quota (2.4): never asked again.
    bool m_no_query = false;
    bool m_asked_once = false;
    std::int64_t m_last_asked = 0;
    int m_queries = 0;
    ClientLineStream m_lines;
    // An answer arriving after this object has gone finds it expired.
    std::shared_ptr<bool> m_lifetime = std::make_shared<bool>(true);
};

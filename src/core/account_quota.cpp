#include "core/account_quota.h"

#include <glib.h>

#include "core/client.h"
#include "core/run_command.h"

using drive_quota::Level;

namespace {

std::int64_t steady_seconds() { return g_get_monotonic_time() / G_USEC_PER_SEC; }

}  // namespace

AccountQuota::AccountQuota(Client& client, Clock clock) : m_client(client), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = steady_seconds;
}

AccountQuota::~AccountQuota() = default;

void AccountQuota::pass_completed()
{
    if (m_no_query || m_query_running)
        return;
    if (m_asked_once && m_clock() - m_last_asked < refresh_interval_seconds)
        return;
    ask();
}

void AccountQuota::ask()
{
    // Which query the client knows depends on its version: asked first
    // (once for the whole program), so that 2.4 is never asked at all.
    if (!m_client.version_known()) {
        m_query_running = true;
        std::weak_ptr<bool> alive = m_lifetime;
        m_client.when_version_known([this, alive] {
            if (alive.expired())
                return;
            m_query_running = false;
            ask();
        });
        return;
    }
    const auto arguments = drive_quota::query_arguments(m_client.version());
    if (!arguments) {
        m_no_query = true;
        return;
    }
    m_query_running = true;
    m_asked_once = true;
    m_last_asked = m_clock();
    ++m_queries;
    std::weak_ptr<bool> alive = m_lifetime;
    m_client.run_query(*arguments, [this, alive](const CommandResult& result) {
        if (!alive.expired())
            take_answer(result);
    });
}

void AccountQuota::take_answer(const CommandResult& result)
{
    m_query_running = false;
    if (Client::rejects_display_quota(result.output)) {
        // An older client behind an unknown version: the monitor's lines
        // are all it tells.
        g_debug("The client has no quota query; its monitor's warnings are all it tells");
        m_no_query = true;
        return;
    }
    const drive_quota::Quota quota = drive_quota::read_quota(result.output);
    const drive_quota::Account account = drive_quota::read_account(result.output);
    // A query that failed (the service unreachable, 2.5 before 2.5.11 refusing
    // to run beside the monitor) tells nothing: what was known stays.
    if (result.exit_status != 0 || (!quota.known() && !quota.restricted)) {
        g_debug("The quota query told nothing (exit status %d)", result.exit_status);
        return;
    }
    m_quota = quota;
    if (!account.account_type.empty())
        m_account = account;
    // The state word is the query's verdict; a warning line beside it can
    // only say more.
    const Level state = drive_quota::level_of_state(quota.state);
    const Level warned = drive_quota::highest_warning(result.output);
    set_level(warned > state ? warned : state);
    signal_changed.emit();
}

void AccountQuota::take_output(const std::string& chunk)
{
    bool changed = false;
    Level warned = Level::None;
    m_lines.feed(chunk, {}, [&](const ClientLine&, std::string_view line) {
        const Level level = drive_quota::warning_level(line);
        if (level > warned)
            warned = level;
        const drive_quota::Account account = drive_quota::read_account(std::string(line));
        if (!account.account_type.empty() && account.account_type != m_account.account_type) {
            m_account.account_type = account.account_type;
            changed = true;
        }
        if (account.remaining && !m_quota.known() && account.remaining != m_account.remaining) {
            m_account.remaining = account.remaining;
            changed = true;
        }
    });
    // The monitor warns of a level; it never says the space came back (only
    // the query's state does), so its lines raise or name the level and
    // never clear it.
    if (warned != Level::None && warned != m_level) {
        set_level(warned);
        changed = true;
    }
    if (changed)
        signal_changed.emit();
}

void AccountQuota::set_level(Level level)
{
    const Level before = m_level;
    m_level = level;
    if (level > before)
        signal_level_raised.emit(level);
}

std::string AccountQuota::summary() const
{
    std::string text = m_account.account_type.empty() ? std::string()
                                                       : drive_quota::account_type_text(m_account.account_type);
    const auto add = [&text](const std::string& part) {
        if (part.empty())
            return;
        text += text.empty() ? part : " · " + part;
    };
    if (m_quota.known())
        add(drive_quota::used_text(*m_quota.used, *m_quota.total));
    if (m_quota.remaining)
        add(drive_quota::left_text(*m_quota.remaining));
    else if (!m_quota.known() && m_account.remaining)
        add(drive_quota::left_text(*m_account.remaining));
    return text;
}

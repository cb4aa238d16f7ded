#include "ui/activity_view.h"

#include "core/accounts.h"
#include "core/activity_wording.h"
#include "core/login_output.h"
#include "core/sync_model.h"

#include <glib.h>
#include <gtkmm/cellrendererpixbuf.h>
#include <gtkmm/cellrenderertext.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/treeviewcolumn.h>
#include <pangomm/attrlist.h>

#include <utility>

namespace {

constexpr int kSpacing = 6;
constexpr int kIconWidth = 32;
constexpr int kCellPadding = 12;
// What the time column must fit at first: a time of today.
constexpr char kWidestTime[] = "00:00";
// The account choice's rows.
constexpr const char* kOwnAccountRow = "own";
constexpr const char* kAllAccountsRow = "all";

}  // namespace

ActivityView::Columns::Columns()
{
    add(time);
    add(icon);
    add(text);
    add(location);
    add(details);
    add(failed);
}

ActivityView::ActivityView(std::string sync_dir, std::size_t capacity, Clock clock)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, kSpacing), m_sync_dir(std::move(sync_dir)),
      m_capacity(capacity > 0 ? capacity : 1), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return g_get_real_time() / G_USEC_PER_SEC; };

    m_header.set_xalign(0.0f);
    m_header.set_line_wrap(true);
    m_header.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    m_header.set_margin_start(kSpacing);
    m_header.set_margin_top(kSpacing);
    Pango::AttrList bold;
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    bold.insert(weight);
    m_header.set_attributes(bold);
    pack_start(m_header, Gtk::PACK_SHRINK);

    build_list();
    build_actions();
    build_account_choice();
    update_actions();
}

ActivityView::~ActivityView()
{
    if (m_tick != 0)
        remove_tick_callback(m_tick);
}

void ActivityView::build_list()
{
    m_store = Gtk::ListStore::create(m_columns);
    show_store();
    m_list.set_headers_visible(false);
    m_list.set_enable_search(false);
    m_list.set_tooltip_column(2);
    m_list.get_accessible()->set_name(_("Activity"));

    // Fixed sizes and fixed-height mode: a row added or dropped costs one
    // row's layout, never a pass over the whole list.
    auto* time_column = Gtk::make_managed<Gtk::TreeViewColumn>(_("Time"), m_columns.time);
    auto* icon_renderer = Gtk::make_managed<Gtk::CellRendererPixbuf>();
    auto* icon_column = Gtk::make_managed<Gtk::TreeViewColumn>("", *icon_renderer);
    icon_column->add_attribute(icon_renderer->property_icon_name(), m_columns.icon);
    auto* text_renderer = Gtk::make_managed<Gtk::CellRendererText>();
    text_renderer->property_ellipsize() = Pango::ELLIPSIZE_END;
    auto* text_column = Gtk::make_managed<Gtk::TreeViewColumn>(_("Event"), *text_renderer);
    text_column->add_attribute(text_renderer->property_text(), m_columns.text);
    for (auto* column : {time_column, icon_column, text_column})
        column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    m_time_column = time_column;
    // Fitted once the list has its screen's fonts: a window built hidden,
    // for the tray, does not wait for the font set-up to measure a time.
    m_time_to_fit = kWidestTime;
    m_list.signal_realize().connect([this] { fit_time_column(m_time_to_fit); });
    icon_column->set_fixed_width(kIconWidth);
    text_column->set_expand(true);
    m_list.append_column(*time_column);
    m_list.append_column(*icon_column);
    m_list.append_column(*text_column);
    m_list.set_fixed_height_mode(true);

    m_list.get_selection()->set_mode(Gtk::SELECTION_SINGLE);
    m_list.get_selection()->signal_changed().connect(sigc::mem_fun(*this, &ActivityView::update_actions));
    m_list.signal_button_press_event().connect(sigc::mem_fun(*this, &ActivityView::on_list_button_press), false);
    m_list.signal_popup_menu().connect(sigc::mem_fun(*this, &ActivityView::on_list_popup_menu));

    m_scrolled.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    m_scrolled.set_shadow_type(Gtk::SHADOW_IN);
    m_scrolled.add(m_list);
    pack_start(m_scrolled, Gtk::PACK_EXPAND_WIDGET);
}

void ActivityView::show_store()
{
    m_filter = Gtk::TreeModelFilter::create(m_store);
    m_filter->set_visible_func([this](const Gtk::TreeModel::const_iterator& row) {
        return !m_failed_only.get_active() || bool((*row)[m_columns.failed]);
    });
    m_list.set_model(m_filter);
}

void ActivityView::build_actions()
{
    m_actions.set_layout(Gtk::BUTTONBOX_END);
    m_actions.set_spacing(kSpacing);
    m_actions.pack_start(m_failed_only);
    m_actions.set_child_secondary(m_failed_only);
    m_failed_only.signal_toggled().connect([this] {
        m_filter->refilter();
        update_actions();
    });
    m_actions.pack_start(m_open_button);
    m_actions.pack_start(m_copy_button);
    pack_start(m_actions, Gtk::PACK_SHRINK);
    m_open_button.signal_clicked().connect(sigc::mem_fun(*this, &ActivityView::open_selected_location));
    m_copy_button.signal_clicked().connect(sigc::mem_fun(*this, &ActivityView::copy_selected_details));

    m_context_menu.append(m_open_item);
    m_context_menu.append(m_copy_item);
    m_context_menu.show_all();
    m_context_menu.attach_to_widget(m_list);
    m_open_item.signal_activate().connect(sigc::mem_fun(*this, &ActivityView::open_selected_location));
    m_copy_item.signal_activate().connect(sigc::mem_fun(*this, &ActivityView::copy_selected_details));
}

void ActivityView::fit_time_column(const Glib::ustring& text)
{
    // Measured only when a time of another length arrives (an older day's
    // date), so a flood of rows costs no text layout here.
    if (text.size() == m_time_chars_fitted)
        return;
    if (!m_list.get_realized()) {
        if (text.size() > m_time_to_fit.size())
            m_time_to_fit = text;
        return;
    }
    m_time_chars_fitted = text.size();
    int width = 0, height = 0;
    m_list.create_pango_layout(text)->get_pixel_size(width, height);
    if (width + kCellPadding > m_time_column->get_fixed_width())
        m_time_column->set_fixed_width(width + kCellPadding);
}

void ActivityView::set_header_text(const Glib::ustring& text) { m_header.set_text(text); }

std::size_t ActivityView::row_count() const { return m_store->children().size(); }

void ActivityView::add_events(const std::vector<ActivityEvent>& batch)
{
    // With all accounts shown, the own account's come through the feed too.
    if (!m_all)
        queue(batch, nullptr);
}

void ActivityView::queue(const std::vector<ActivityEvent>& batch, SyncModel* account)
{
    if (batch.empty())
        return;
    // Only the newest `capacity` can ever be shown; older ones are dropped
    // here, so a window hidden for a month holds no more than the ring.
    auto from = batch.size() > m_capacity ? batch.end() - static_cast<std::ptrdiff_t>(m_capacity) : batch.begin();
    for (auto event = from; event != batch.end(); ++event)
        m_pending.push_back({*event, account});
    while (m_pending.size() > m_capacity)
        m_pending.pop_front();
    if (m_tick == 0)
        m_tick = add_tick_callback(sigc::mem_fun(*this, &ActivityView::on_tick));
}

// Beside "Failed only": the own account, or all of them. A label names the
// choice for a screen reader and its mnemonic reaches it from the keyboard.
void ActivityView::build_account_choice()
{
    m_account_label.set_text_with_mnemonic(_("_Show:"));
    m_account_label.set_mnemonic_widget(m_accounts_shown);
    m_accounts_shown.get_accessible()->set_name(_("Accounts shown"));
    m_account_choice.pack_start(m_account_label, Gtk::PACK_SHRINK);
    m_account_choice.pack_start(m_accounts_shown, Gtk::PACK_SHRINK);
    m_account_choice.set_no_show_all(true);
    m_account_label.show();
    m_accounts_shown.show();
    m_actions.pack_start(m_account_choice);
    m_actions.set_child_secondary(m_account_choice);
    m_accounts_shown.signal_changed().connect(
        [this] { show_all_accounts(m_accounts_shown.get_active_id() == kAllAccountsRow); });
}

void ActivityView::follow_accounts(Accounts& accounts, SyncModel& own)
{
    m_own = &own;
    m_feed = std::make_unique<ActivityFeed>(accounts);
    m_accounts_shown.append(kOwnAccountRow, account_display_name(own.account()));
    m_accounts_shown.append(kAllAccountsRow, _(all_accounts_label));
    m_accounts_shown.set_active_id(kOwnAccountRow);
    m_feed->signal_added.connect([this](SyncModel& account, const std::vector<ActivityEvent>& batch) {
        if (m_all)
            queue(batch, &account);
    });
    m_feed->signal_accounts_changed.connect(sigc::mem_fun(*this, &ActivityView::on_accounts_changed));
    on_accounts_changed();
}

void ActivityView::on_accounts_changed()
{
    const bool several = m_feed->accounts().size() > 1;
    m_account_choice.set_visible(several);
    if (!several && m_all)
        show_all_accounts(false);
    else if (m_all)
        show_from_logs();  // a removed account's lines go
}

void ActivityView::show_all_accounts(bool all)
{
    if (!m_feed || all == m_all)
        return;
    m_all = all;
    m_accounts_shown.set_active_id(all ? kAllAccountsRow : kOwnAccountRow);
    show_from_logs();
}

void ActivityView::show_from_logs()
{
    const std::int64_t now = m_clock();
    auto fresh = Gtk::ListStore::create(m_columns);
    if (m_all) {
        for (const auto& entry : m_feed->newest(m_capacity))
            insert_row(fresh, -1, *entry.event, entry.account, now);
    } else {
        const ActivityLog& log = m_own->activity();
        for (std::size_t index = 0; index < log.size() && index < m_capacity; ++index)
            insert_row(fresh, -1, log.newest(index), nullptr, now);
    }
    // What waited for its frame is in the logs already.
    m_pending.clear();
    m_store = fresh;
    show_store();
    update_actions();
}

bool ActivityView::on_tick(const Glib::RefPtr<Gdk::FrameClock>&)
{
    show_pending();
    // Removed until more arrives: an idle view costs no frame at all.
    m_tick = 0;
    return false;
}

void ActivityView::show_pending()
{
    const std::int64_t now = m_clock();
    if (m_pending.size() >= m_capacity) {
        // A whole list's worth at once (a client printing flat out): every
        // row shown so far goes. A new store, filled before the list sees
        // it, costs the list one rebuild instead of a row insertion and a
        // row deletion for each event.
        auto fresh = Gtk::ListStore::create(m_columns);
        for (auto pending = m_pending.rbegin(); pending != m_pending.rend(); ++pending)
            insert_row(fresh, -1, pending->event, pending->account, now);
        m_store = fresh;
        show_store();
    } else {
        for (const Pending& pending : m_pending)
            insert_row(m_store, 0, pending.event, pending.account, now);
        auto rows = m_store->children();
        while (rows.size() > m_capacity) {
            auto last = rows.end();
            --last;
            m_store->erase(last);
        }
    }
    m_pending.clear();
    update_actions();
}

// One row with all its cells in one step: the list hears of it once, where
// setting cell after cell tells it of a change for each.
void ActivityView::insert_row(const Glib::RefPtr<Gtk::ListStore>& store, int position, const ActivityEvent& event,
                              SyncModel* account, std::int64_t now)
{
    // A flood's events share their second: its text is made once.
    if (event.unix_time != m_time_of || now != m_time_now) {
        m_time_of = event.unix_time;
        m_time_now = now;
        m_time_text = activity_wording::time_text(event.unix_time, now);
        fit_time_column(m_time_text);
    }
    const std::string& time = m_time_text;
    std::string text = activity_wording::text(event);
    if (account)
        // TRANSLATORS: a line of the activity of all accounts: %1 is the
        // account's name, %2 what happened.
        text = Glib::ustring::compose(_("%1: %2"), account_display_name(account->account()), text);
    std::string location, details;
    if (activity_wording::offers_location(event))
        location = account ? activity_wording::full_path(event, account->settings().sync_dir())
                           : activity_wording::full_path(event, m_sync_dir);
    if (activity_wording::offers_details(event))
        details = event.details.empty() ? text : event.details;
    GtkTreeIter iter;
    gtk_list_store_insert_with_values(store->gobj(), &iter, position, m_columns.time.index(), time.c_str(),
                                      m_columns.icon.index(), activity_wording::icon_name(event.kind),
                                      m_columns.text.index(), text.c_str(), m_columns.location.index(),
                                      location.c_str(), m_columns.details.index(), details.c_str(),
                                      m_columns.failed.index(),
                                      gboolean(event.kind == ActivityEvent::Kind::UploadFailed ||
                                               event.kind == ActivityEvent::Kind::DownloadFailed),
                                      -1);
}

Gtk::TreeModel::iterator ActivityView::selected() { return m_list.get_selection()->get_selected(); }

void ActivityView::update_actions()
{
    auto row = selected();
    const bool location = row && !std::string((*row)[m_columns.location]).empty();
    const bool details = row && !std::string((*row)[m_columns.details]).empty();
    m_open_button.set_sensitive(location);
    m_open_item.set_sensitive(location);
    m_copy_button.set_sensitive(details);
    m_copy_item.set_sensitive(details);
}

void ActivityView::open_selected_location()
{
    auto row = selected();
    if (!row)
        return;
    const std::string location = (*row)[m_columns.location];
    if (location.empty())
        return;
    // Another account's file is that account's to show.
    if (SyncModel* owner = m_all ? m_feed->owner_of(location) : nullptr; owner && owner != m_own) {
        signal_open_account_location.emit(*owner, location);
        return;
    }
    signal_open_location.emit(location);
}

void ActivityView::copy_selected_details()
{
    auto row = selected();
    if (!row)
        return;
    const std::string details = (*row)[m_columns.details];
    if (details.empty())
        return;
    // Redacted again: details handed in by anything but the log are the
    // client's raw words.
    Gtk::Clipboard::get()->set_text(login::redact_tokens(details));
}

bool ActivityView::on_list_button_press(GdkEventButton* event)
{
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY)
        return false;
    // The row under the pointer is the one the menu acts on.
    Gtk::TreeModel::Path path;
    if (!m_list.get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path))
        return false;
    m_list.get_selection()->select(path);
    show_context_menu(reinterpret_cast<const GdkEvent*>(event));
    return true;
}

bool ActivityView::on_list_popup_menu()
{
    if (!selected())
        return false;
    show_context_menu(nullptr);
    return true;
}

void ActivityView::show_context_menu(const GdkEvent* event)
{
    update_actions();
    if (!m_open_item.get_sensitive() && !m_copy_item.get_sensitive())
        return;
    if (event)
        m_context_menu.popup_at_pointer(event);
    else
        m_context_menu.popup_at_widget(&m_list, Gdk::GRAVITY_CENTER, Gdk::GRAVITY_NORTH_WEST, nullptr);
}

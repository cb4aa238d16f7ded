/*
 * Lays out the window for a sign-in that could not reach the service and turns the client's raw
 * output into text fit for display. The output goes through token redaction, hiding of redirect
 * queries, cutting to the last lines and UTF-8 repair, in that order. The buttons and the closing
 * of the window only emit signals; the owner acts on them and reports a running try through
 * set_trying().
 */
#include "ui/offline_sign_in_window.h"

#include "core/login_output.h"
#include "core/output_tail.h"

#include <glib.h>
#include <glib/gi18n.h>

namespace {

// The client's last words explain the failure; more only slows the view.
constexpr std::size_t details_lines = 20;
constexpr std::size_t details_bytes = 4096;

// A response URI carries the authorization code in its query; only the part
// before it is ever shown.
std::string without_redirect_queries(std::string text)
{
    const std::string redirect = login::redirect_prefix();
    // The search resumes behind each handled match, so the loop moves forward and never looks at
    // the text it has inserted.
    std::size_t from = 0;
    std::size_t found;
    while ((found = text.find(redirect, from)) != std::string::npos) {
        std::size_t query = found + redirect.size();
        from = query;
        // A prefix without a '?' right behind it has no query and stays as it is. The size test
        // comes first because the prefix may end the text.
        if (query >= text.size() || text[query] != '?')
            continue;
        // The query runs to the next white space or to the end of the text: with P as the prefix,
        // "P?code=abc next" keeps "P?" and " next" and gets the placeholder between them.
        std::size_t end = text.find_first_of(" \t\r\n", query);
        const std::string hidden = std::string("?") + login::redacted_placeholder;
        text.replace(query, end == std::string::npos ? std::string::npos : end - query, hidden);
        from = query + hidden.size();
    }
    return text;
}

}  // namespace

OfflineSignInWindow::OfflineSignInWindow()
{
    set_title("Nimbrel");
    set_default_size(460, -1);
    set_border_width(18);
    set_position(Gtk::WIN_POS_CENTER);

    m_explanation.set_text(_(explanation));
    m_explanation.set_line_wrap(true);
    m_explanation.set_max_width_chars(50);
    m_explanation.set_xalign(0);
    m_progress.set_xalign(0);
    // Keeps show_all_children() from showing the empty label; set_trying() alone switches it on
    // and off.
    m_progress.set_no_show_all(true);

    m_output.set_editable(false);
    m_output.set_cursor_visible(false);
    m_output.set_monospace(true);
    m_output.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    m_scroller.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    m_scroller.set_min_content_height(140);
    m_scroller.add(m_output);
    m_details.add(m_scroller);

    m_buttons.set_layout(Gtk::BUTTONBOX_END);
    m_buttons.set_spacing(6);
    m_buttons.pack_start(m_quit_button);
    m_buttons.pack_start(m_try_again_button);
    m_try_again_button.set_can_default(true);
    m_quit_button.signal_clicked().connect([this] { m_quit.emit(); });
    m_try_again_button.signal_clicked().connect([this] { m_try_again.emit(); });

    m_box.pack_start(m_explanation, Gtk::PACK_SHRINK);
    m_box.pack_start(m_progress, Gtk::PACK_SHRINK);
    m_box.pack_start(m_details, Gtk::PACK_EXPAND_WIDGET);
    m_box.pack_end(m_buttons, Gtk::PACK_SHRINK);
    add(m_box);
    show_all_children();
    // Comes after add(), as a button can become the default only once it is inside a window.
    m_try_again_button.grab_default();
}

OfflineSignInWindow::~OfflineSignInWindow() = default;

// Secrets are hidden in the whole output before it is cut. The other way round, a cut could remove
// the start of a URI and leave its query without the prefix the search needs.
std::string OfflineSignInWindow::details_text(const std::string& output)
{
    std::string shown =
        last_lines_for_display(without_redirect_queries(login::redact_tokens(output)), details_lines, details_bytes);
    // The client's output is raw bytes; the view takes only UTF-8.
    gchar* valid = g_utf8_make_valid(shown.data(), static_cast<gssize>(shown.size()));
    // g_utf8_make_valid() returns a new buffer that the caller must free, so the text is copied
    // out first.
    std::string text(valid);
    g_free(valid);
    return text;
}

void OfflineSignInWindow::set_client_output(const std::string& output)
{
    m_output.get_buffer()->set_text(details_text(output));
}

void OfflineSignInWindow::set_trying(bool trying)
{
    m_try_again_button.set_sensitive(!trying);
    m_progress.set_text(trying ? _(trying_text) : "");
    m_progress.set_visible(trying);
}

bool OfflineSignInWindow::on_delete_event(GdkEventAny*)
{
    // The owner decides what closing means (it quits); the window stays
    // until then.
    m_quit.emit();
    // True ends the event here, so GTK's own closing of the window does not follow.
    return true;
}

#include "ui/file_row.h"

// Placeholder until the file row lands.
FileRow::FileRow(const Glib::RefPtr<Gdk::Pixbuf>& icon, const Glib::ustring&, const Glib::ustring& status,
                 const Glib::ustring& full_path)
    : m_default_icon(icon), m_full_path(full_path)
{
    m_status_label.set_text(status);
}

FileRow::~FileRow() = default;

void FileRow::set_status(const Glib::ustring& status) { m_status_label.set_text(status); }

const std::string& FileRow::get_full_path() const { return m_full_path; }

Glib::ustring FileRow::get_status_text() const { return m_status_label.get_text(); }

bool FileRow::on_enter(GdkEventCrossing*) { return false; }

bool FileRow::on_leave(GdkEventCrossing*) { return false; }

void FileRow::schedule_action_update(bool) {}

bool FileRow::on_hover_timeout() { return false; }

void FileRow::show_actions() {}

void FileRow::hide_actions() {}

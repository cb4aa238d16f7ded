#pragma once

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

class AccountQuota;

// At the foot of the main window, beside the status line: the account's
// drive and space ("Business · 12.3 GB of 1 TB used · 987.7 GB left"), with
// the client's warning first when the space runs short, and the advice in
// its tooltip and, for the keyboard and screen readers, in the line's
// description. Hidden while the client has told nothing (2.4 before any
// warning).
class QuotaLine : public Gtk::Box {
public:
    explicit QuotaLine(AccountQuota& quota);

    // Shows what the quota holds now (also when it changes).
    void render();

private:
    AccountQuota& m_quota;
    Gtk::Image m_warning;
    Gtk::Label m_label;
};

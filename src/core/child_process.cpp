#include "core/child_process.h"

// Placeholder until the child process runner lands.
void launch_process(const std::string&, std::function<void(const std::string&)>, std::function<void(int)>,
                    Glib::RefPtr<Glib::IOChannel>*, int*, sigc::connection*, std::function<void()>)
{
}

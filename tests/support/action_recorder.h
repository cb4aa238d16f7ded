#pragma once

// Stand-ins for the application's intents, for surfaces tested on their own
// (the trays): a group of plain actions by the intents' names, each running
// the given work when activated, as the application's own would act.
#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>

#include <functional>
#include <map>
#include <string>

namespace test_support {

inline Glib::RefPtr<Gio::SimpleActionGroup> actions_doing(const std::map<std::string, std::function<void()>>& work)
{
    auto group = Gio::SimpleActionGroup::create();
    for (const auto& [name, act] : work) {
        auto action = Gio::SimpleAction::create(name);
        action->signal_activate().connect([act = act](const Glib::VariantBase&) { act(); });
        group->add_action(action);
    }
    return group;
}

}  // namespace test_support

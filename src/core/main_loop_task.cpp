/*
 * Moves the callable to the heap for an idle source to carry; the source's destroy notify frees it
 * after its single run.
 */
#include "core/main_loop_task.h"

#include <glib.h>

void post_to_main_loop(std::function<void()> work, int priority)
{
    auto* heap_work = new std::function<void()>(std::move(work));
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap_work, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}
